/*
 * Serves the administration requests of one connection strictly in turn and emits one reply per
 * call. A posted document waits in iRequestQueue, is parsed into iCallQueue, and each call is
 * matched against a table of names and parameter types before its slot runs. The slot replies at
 * once or, for a directory listing or a password hash, later; iBusy holds the queue until then.
 * Change signals from the server controller are collected by name and answer a
 * notificationrequest, which stays parked without blocking the queue. Replies carry no request
 * identifier here, so their order must follow the order of the calls.
 */
#include "xmlrpchandler.h"

#include <QDebug>

#include "download/downloaditeminterface.h"
#include "genericparameterconverter.h"
#include "servercontroller.h"
#include "serverproperties.h"
#include "settings/client.h"
#include "settings/passwordhasher.h"
#include "settings/share.h"
#include "settings/siteinfo.h"
#include "xmlrpc/parameter.h"
#include "xmlrpc/xmlrpcgenerator.h"

namespace {
// Used both for a document without a usable call and for a call that callMethod refuses.
const char KWrongRequestText[] = "Unknown request or parameters of wrong type";
// These two names must match the labels the parser gives its struct and list values, because
// callMethod compares type names exactly.
const char KStructType[] = "GenericParameterStruct";
const char KListType[] = "GenericParameterList";

// The cast is unchecked: the index must exist, the handle must not be null and T must be the type
// its label names. callMethod establishes all three before a row's function runs. The reference
// lasts only as long as the list's handle to the value.
template <typename T> T const& argument(GenericParameterList const& aParameters, int aIndex)
{
    return *static_cast<T const*>(aParameters.at(aIndex)->iValue);
}

// Stores a copy of the struct under its type name; the members' values are shared with the source,
// not duplicated.
GenericParameterPtr wrapStruct(GenericParameterStruct const& aStruct)
{
    return GenericParameterPtr(new Parameter<GenericParameterStruct>(aStruct, KStructType));
}

GenericParameterPtr wrapList(GenericParameterList const& aList)
{
    return GenericParameterPtr(new Parameter<GenericParameterList>(aList, KListType));
}

// One row of the method table: the name, the exact type names of the
// parameters in order, and the slot that serves it.
struct MethodRow
{
    // Matched case-sensitively, so "startserver" does not find "StartServer".
    char const* iName;
    // Also fixes the number of parameters: an empty list means the call must have none.
    QList<QByteArray> iTypes;
    // A plain function pointer, so the row's lambda cannot capture anything and gets the handler
    // as an argument.
    void (*iInvoke)(XMLRPCHandler&, GenericParameterList const&);
};
} // namespace

XMLRPCHandler::XMLRPCHandler(ServerController& aServerController)
    : XMLRPCInterface(nullptr), iServerController(aServerController), iBusy(false), iHeld(false),
      iNotificationRequestPending(false)
{
    // Parser and handler share a thread, so this connection runs directly inside parse().
    // processNextRequest relies on that: it looks at iCallQueue as soon as parse() returns.
    connect(&iParser, &XMLRPCParser::foundMethodCall, this, &XMLRPCHandler::queueMethodCall);

    // Connected from construction on, so changes made before the first poll are collected too and
    // answer that poll at once.
    connect(&iServerController, &ServerController::usersChanged, this,
            &XMLRPCHandler::usersChangedSlot);
    connect(&iServerController, &ServerController::sitesChanged, this,
            &XMLRPCHandler::sitesChangedSlot);
    connect(&iServerController, &ServerController::sharesChanged, this,
            &XMLRPCHandler::sharesChangedSlot);
    connect(&iServerController, &ServerController::downloadsChanged, this,
            &XMLRPCHandler::downloadsChangedSlot);
    connect(&iServerController, &ServerController::serverPropertiesChanged, this,
            &XMLRPCHandler::serverPropertiesChangedSlot);
    connect(&iServerController, &ServerController::onlineSitesChanged, this,
            &XMLRPCHandler::onlineSitesChangedSlot);

    // Queue processing resumes from the event loop after every reply, so no
    // slot started from a dispatch ever re-enters the queue.
    connect(this, &XMLRPCInterface::reply, this, &XMLRPCHandler::processNextRequest,
            Qt::QueuedConnection);
}

XMLRPCHandler::~XMLRPCHandler()
{
    // A listing that arrives after this handler has gone must not reach it.
    iServerController.removeDirObserver(this);
}

// The request may be processed inside this call, with its reply emitted before the return; if the
// handler is busy or held it just waits in the queue.
void XMLRPCHandler::postRequestImpl(QByteArray const& request)
{
    iRequestQueue.append(request);
    processNextRequest();
}

// Counts unparsed documents plus parsed calls not yet started, but neither the call in progress
// nor a parked poll. A document with three calls counts as 1 while unparsed and as 2 once its
// first call is running.
int XMLRPCHandler::queuedRequests() const
{
    return iRequestQueue.size() + iCallQueue.size();
}

// Holding stops only the start of further calls; one already in progress still sends its reply.
// Release has to restart the loop itself, since no reply may be due that would do so.
void XMLRPCHandler::setHeld(bool aHeld)
{
    if (iHeld == aHeld)
        return;
    iHeld = aHeld;
    if (!aHeld)
        processNextRequest();
}

// Loops because a slot that replies immediately has cleared iBusy by the time dispatch returns. A
// slot still waiting for its result leaves the flag set and ends the loop; its later reply
// schedules this method again.
void XMLRPCHandler::processNextRequest()
{
    while (!iBusy && !iHeld) {
        // Calls left from the last document go first, so one document's calls are all started
        // before the next is parsed.
        if (!iCallQueue.isEmpty()) {
            MethodCall call = iCallQueue.takeFirst();
            dispatchMethodCall(call.iName, call.iParameters);
            continue;
        }
        if (iRequestQueue.isEmpty())
            return;

        QByteArray const document = iRequestQueue.takeFirst();
        // With no receiver the parser drops method responses. A document holding only those
        // therefore ends like a malformed one, with an empty call queue, and the return value need
        // not be checked.
        iParser.parse(document, nullptr);
        if (iCallQueue.isEmpty()) {
            // The client matches each reply to its oldest unanswered request,
            // so even a document without a usable call gets a reply, after the
            // parked poll that came before it.
            qDebug() << "XMLRPCHandler: refused a request document without a method call";
            if (iNotificationRequestPending) {
                QStringList none;
                sendNotificationResponse(none);
            }
            sendFaultResponse(EResultWrongParameters, QString::fromLatin1(KWrongRequestText));
        }
    }
}

void XMLRPCHandler::queueMethodCall(QString const& aName, GenericParameterList& aParameters)
{
    // The parser's list lives only for its signal; the copy shares the values.
    iCallQueue.append(MethodCall{aName, aParameters});
}

// Example: with a poll parked, "getusers" first sends an empty name list for the poll, then the
// user list. A second poll likewise releases the first and is parked in its place.
void XMLRPCHandler::dispatchMethodCall(QString const& aName, GenericParameterList& aParameters)
{
    // A parked poll is answered before the next request, so that its reply
    // keeps its place in the order of the connection.
    if (iNotificationRequestPending) {
        QStringList none;
        sendNotificationResponse(none);
    }
    // Must follow the release of the parked poll, because that reply clears iBusy. A
    // notificationrequest leaves the flag clear so that later requests can still start while it is
    // parked.
    if (aName != QLatin1String("notificationrequest"))
        iBusy = true;

    qDebug() << "dispatchMethodCall " << aName;

    // False means no slot ran, so this fault is the call's only reply. It also clears iBusy,
    // without which the queue would stay blocked.
    if (!callMethod(aName, aParameters)) {
        qDebug() << "XMLRPCHandler: refused the call" << aName
                 << "(unknown method or parameters of wrong type)";
        sendFaultResponse(EResultWrongParameters, QString::fromLatin1(KWrongRequestText));
    }
}

// Returns false for an unknown name, a wrong count or a wrong type, and then has no side effect.
// True means only that the slot was started; whether the operation succeeded is told in the slot's
// reply.
bool XMLRPCHandler::callMethod(QString const& aName, GenericParameterList& aParameters)
{
    using H = XMLRPCHandler;
    using L = GenericParameterList;
    // Built once, on the first call, and shared by all handlers. To add a method, keep each type
    // name in step with the T of the argument<T>() at the same index, since the compiler cannot
    // check that pairing.
    static QList<MethodRow> const table = {
        {"StartServer", {}, [](H& h, L const&) { h.StartServer(); }},
        {"StopServer", {}, [](H& h, L const&) { h.StopServer(); }},
        {"dir", {"QString"}, [](H& h, L const& p) { h.dir(argument<QString>(p, 0)); }},
        {"download", {"QString"}, [](H& h, L const& p) { h.download(argument<QString>(p, 0)); }},
        {"getdownloads", {}, [](H& h, L const&) { h.getdownloads(); }},
        {"pausedownload", {"int"}, [](H& h, L const& p) { h.pausedownload(argument<int>(p, 0)); }},
        {"resumedownload",
         {"int"},
         [](H& h, L const& p) { h.resumedownload(argument<int>(p, 0)); }},
        {"canceldownload",
         {"int", "bool"},
         [](H& h, L const& p) { h.canceldownload(argument<int>(p, 0), argument<bool>(p, 1)); }},
        {"getshares", {}, [](H& h, L const&) { h.getshares(); }},
        {"addshare",
         {KStructType},
         [](H& h, L const& p) { h.addshare(argument<GenericParameterStruct>(p, 0)); }},
        {"removeshare", {"int"}, [](H& h, L const& p) { h.removeshare(argument<int>(p, 0)); }},
        {"getsites", {}, [](H& h, L const&) { h.getsites(); }},
        {"addsite",
         {KStructType},
         [](H& h, L const& p) { h.addsite(argument<GenericParameterStruct>(p, 0)); }},
        {"removesite", {"int"}, [](H& h, L const& p) { h.removesite(argument<int>(p, 0)); }},
        {"getonlinesites", {}, [](H& h, L const&) { h.getonlinesites(); }},
        {"getusers", {}, [](H& h, L const&) { h.getusers(); }},
        {"adduser",
         {KStructType},
         [](H& h, L const& p) { h.adduser(argument<GenericParameterStruct>(p, 0)); }},
        {"removeuser", {"int"}, [](H& h, L const& p) { h.removeuser(argument<int>(p, 0)); }},
        {"getserverproperties", {}, [](H& h, L const&) { h.getserverproperties(); }},
        {"setserverproperties",
         {KStructType},
         [](H& h, L const& p) { h.setserverproperties(argument<GenericParameterStruct>(p, 0)); }},
        {"notificationrequest",
         {KListType},
         [](H& h, L const& p) { h.notificationrequest(argument<GenericParameterList>(p, 0)); }},
    };

    for (MethodRow const& row : table) {
        if (aName != QLatin1String(row.iName))
            continue;
        // Checked before the loop so that iTypes.at(i) stays in range. A mismatch ends the search,
        // so a name can have only one signature.
        if (aParameters.count() != row.iTypes.count())
            return false;
        for (int i = 0; i < aParameters.count(); ++i) {
            GenericParameterPtr const& parameter = aParameters.at(i);
            // The null test comes first because a param whose value has no type element is parsed
            // to a null handle. Types are not converted: "pausedownload" with the string "5" is
            // refused, while int and i4 both arrive as "int".
            if (parameter.isNull() || parameter->Type() != row.iTypes.at(i))
                return false;
        }
        row.iInvoke(*this, aParameters);
        return true;
    }
    return false;
}

void XMLRPCHandler::DirComplete(QString const& aPath, QList<FileInfo> const& aFiles)
{
    // Only the listing this connection waits for may answer; anything else
    // would put a reply out of order.
    if (!iBusy || aPath != iCurrentDir) {
        qDebug() << "XMLRPCHandler::DirComplete: ignored a listing nobody waits for" << aPath;
        return;
    }
    GenericParameterList entries;
    for (FileInfo const& file : aFiles)
        entries.append(wrapStruct(GenericParameterConverter::structFromFileInfo(file)));
    // An empty listing still sends an empty array, since without a reply iBusy would stay set.
    sendResponse(wrapList(entries));
}

void XMLRPCHandler::StartServer()
{
    sendGenericResponse(iServerController.startServer() ? EResultOk : EResultFailed);
}

// No result is taken from the controller, so the reply is always EResultOk.
void XMLRPCHandler::StopServer()
{
    iServerController.stopServer();
    sendGenericResponse(EResultOk);
}

void XMLRPCHandler::dir(QString aDir)
{
    // Set before the controller is asked, because DirComplete compares its path with this one and
    // may already run inside that call.
    iCurrentDir = aDir;
    // The listing may come inside this call or later from the event loop; the
    // handler stays busy until it does.
    iServerController.dir(this, aDir);
}

void XMLRPCHandler::download(QString aPath)
{
    sendGenericResponse(iServerController.download(aPath) ? EResultOk : EResultFailed);
}

// Each item is dereferenced unchecked, so the controller's list must hold no null pointers. The
// items are converted here and no pointer outlives the call.
void XMLRPCHandler::getdownloads()
{
    GenericParameterList downloads;
    for (DownloadItemInterface* item : iServerController.getDownloads())
        downloads.append(
            wrapStruct(GenericParameterConverter::structFromDownloadItemInterface(*item)));
    sendResponse(wrapList(downloads));
}

void XMLRPCHandler::pausedownload(int aId)
{
    sendGenericResponse(iServerController.pauseDownload(aId) ? EResultOk : EResultFailed);
}

void XMLRPCHandler::resumedownload(int aId)
{
    sendGenericResponse(iServerController.resumeDownload(aId) ? EResultOk : EResultFailed);
}

void XMLRPCHandler::canceldownload(int aId, bool aDeleteDownloadedData)
{
    sendGenericResponse(
        iServerController.cancelDownload(aId, aDeleteDownloadedData) ? EResultOk : EResultFailed);
}

// A null list and an empty one differ: null gives a fault, while no shares gives an ordinary empty
// array.
void XMLRPCHandler::getshares()
{
    QList<Share> const* shares = iServerController.getShares();
    if (!shares) {
        qDebug() << "XMLRPCHandler::getshares: no settings store";
        sendFaultResponse(EResultFailed, QString());
        return;
    }
    GenericParameterList list;
    for (Share const& share : *shares)
        list.append(wrapStruct(GenericParameterConverter::structFromShare(share)));
    sendResponse(wrapList(list));
}

void XMLRPCHandler::addshare(GenericParameterStruct aStruct)
{
    Share share;
    // Type matching only proved that the parameter is a struct; its members are judged here. A
    // refusal is an ordinary result with a code, not the fault that callMethod's refusal leads to.
    if (!GenericParameterConverter::shareFromStruct(aStruct, share)) {
        sendGenericResponse(EResultWrongParameters);
        return;
    }
    sendGenericResponse(iServerController.addShare(share) ? EResultOk : EResultFailed);
}

void XMLRPCHandler::removeshare(int aShareId)
{
    sendGenericResponse(iServerController.removeShare(aShareId) ? EResultOk : EResultFailed);
}

void XMLRPCHandler::getsites()
{
    QList<SiteInfo> const* sites = iServerController.getSites();
    if (!sites) {
        qDebug() << "XMLRPCHandler::getsites: no settings store";
        sendFaultResponse(EResultFailed, QString());
        return;
    }
    GenericParameterList list;
    for (SiteInfo const& site : *sites)
        list.append(wrapStruct(GenericParameterConverter::structFromSiteInfo(site)));
    sendResponse(wrapList(list));
}

void XMLRPCHandler::addsite(GenericParameterStruct aStruct)
{
    SiteInfo site;
    if (!GenericParameterConverter::siteInfoFromStruct(aStruct, site)) {
        sendGenericResponse(EResultWrongParameters);
        return;
    }
    sendGenericResponse(iServerController.addSite(site) ? EResultOk : EResultFailed);
}

void XMLRPCHandler::removesite(int aSiteId)
{
    sendGenericResponse(iServerController.removeSite(aSiteId) ? EResultOk : EResultFailed);
}

// Failure is reported as a struct with a code, not as a fault as in getsites; success is an array
// of ids.
void XMLRPCHandler::getonlinesites()
{
    QList<int> ids;
    if (!iServerController.getOnlineSites(ids)) {
        qDebug() << "XMLRPCHandler::getonlinesites: no site manager";
        sendGenericResponse(EResultFailed);
        return;
    }
    sendResponse(wrapList(GenericParameterConverter::listFromIntList(ids)));
}

void XMLRPCHandler::getusers()
{
    QList<Client> const* users = iServerController.getUsers();
    if (!users) {
        qDebug() << "XMLRPCHandler::getusers: no settings store";
        sendFaultResponse(EResultFailed, QString());
        return;
    }
    GenericParameterList list;
    for (Client const& user : *users)
        list.append(wrapStruct(GenericParameterConverter::structFromClient(user)));
    sendResponse(wrapList(list));
}

void XMLRPCHandler::adduser(GenericParameterStruct aStruct)
{
    Client client;
    QString password;
    if (!GenericParameterConverter::clientFromStruct(aStruct, client, password)) {
        sendGenericResponse(EResultWrongParameters);
        return;
    }
    // An edit without a password keeps the stored form.
    if (client.hasId() && password.isEmpty()) {
        sendGenericResponse(iServerController.addUser(client) ? EResultOk : EResultFailed);
        return;
    }
    // A new account (also one without a password) gets the form of its
    // password, derived off the server thread. This connection's later
    // requests wait for the reply; every other connection goes on.
    PasswordJob* job = iServerController.passwordHasher().HashPassword(client, password);
    // iBusy stays set until this lambda replies. Having the handler as context runs the lambda in
    // the handler's thread and drops the connection if the handler is destroyed first.
    connect(job, &PasswordJob::Hashed, this, [this](Client const& aHashed) {
        sendGenericResponse(iServerController.addUser(aHashed) ? EResultOk : EResultFailed);
    });
}

void XMLRPCHandler::removeuser(int aUserId)
{
    sendGenericResponse(iServerController.removeUser(aUserId) ? EResultOk : EResultFailed);
}

void XMLRPCHandler::getserverproperties()
{
    ServerProperties properties;
    if (!iServerController.getServerProperties(properties)) {
        qDebug() << "XMLRPCHandler::getserverproperties: no settings store";
        sendFaultResponse(EResultFailed, QString());
        return;
    }
    sendResponse(wrapStruct(GenericParameterConverter::structFromServerProperties(properties)));
}

void XMLRPCHandler::setserverproperties(GenericParameterStruct aStruct)
{
    // Starts from a fresh object, not the current settings, so whatever the conversion leaves
    // unset reaches the controller with its default value.
    ServerProperties properties;
    if (!GenericParameterConverter::serverPropertiesFromStruct(aStruct, properties)) {
        sendGenericResponse(EResultWrongParameters);
        return;
    }
    sendGenericResponse(iServerController.setServerProperties(properties) ? EResultOk
                                                                          : EResultFailed);
}

void XMLRPCHandler::notificationrequest(GenericParameterList aList)
{
    // The names asked for are not used: every connection hears of all kinds.
    QStringList names;
    if (!GenericParameterConverter::stringlistFromList(aList, names)) {
        qDebug() << "XMLRPCHandler::notificationrequest: refused, an element is not a string";
        sendGenericResponse(EResultWrongParameters);
        return;
    }
    // Set before the attempt to send, which does nothing without a parked poll. If names are
    // already waiting the poll is answered here; otherwise it stays parked until a change or the
    // next request.
    iNotificationRequestPending = true;
    sendNotificationResponseIfPendingNotifications();
}

void XMLRPCHandler::methodResponse(GenericParameterPtr aParam)
{
    Q_UNUSED(aParam);
}

// True says only that the signal was emitted, not that the client received anything.
bool XMLRPCHandler::sendReply(QByteArray& aReply)
{
    emit reply(aReply);
    return true;
}

// Replies of every kind pass through here. Each call must do so exactly once: none leaves the
// queue blocked, and two would shift all later replies by one request.
bool XMLRPCHandler::sendResponse(QByteArray aResponse)
{
    iBusy = false;
    return sendReply(aResponse);
}

bool XMLRPCHandler::sendResponse(GenericParameterPtr aResult)
{
    return sendResponse(XMLRPCGenerator::createResponseXML(aResult));
}

bool XMLRPCHandler::sendFaultResponse(int aCode, QString aText)
{
    return sendResponse(XMLRPCGenerator::createResponseFaultXML(aCode, aText));
}

// Sends a struct with the single int member "code", as a normal result even when the code reports
// a failure.
bool XMLRPCHandler::sendGenericResponse(int aCode)
{
    // The dispatch line just before names the request.
    if (aCode != EResultOk)
        qDebug() << "XMLRPCHandler: the request was refused or failed, code" << aCode;
    GenericParameterStruct result;
    result.append(NamedGenericParameter(QStringLiteral("code"),
                                        GenericParameterPtr(new Parameter<int>(aCode, "int"))));
    return sendResponse(wrapStruct(result));
}

// Clearing iBusy through sendResponse cannot release another call, because dispatchMethodCall
// answers a parked poll before it marks a call busy. The two states therefore never overlap.
bool XMLRPCHandler::sendNotificationResponse(QStringList& aNames)
{
    if (!iNotificationRequestPending)
        return false;
    iNotificationRequestPending = false;
    return sendResponse(wrapList(GenericParameterConverter::listFromStringList(aNames)));
}

// Tried whenever a name is added or a poll arrives, so a poll stays parked only while no names are
// waiting. That is why releasing it with an empty list loses no change.
bool XMLRPCHandler::sendNotificationResponseIfPendingNotifications()
{
    if (iPendingNotifications.isEmpty())
        return false;
    if (!sendNotificationResponse(iPendingNotifications))
        return false;
    // Has to come after the send, which reads this same list by reference. When no poll is parked
    // the early return keeps the names for the next one.
    iPendingNotifications.clear();
    return true;
}

void XMLRPCHandler::notifyClient(QString const& aName)
{
    // Example: with no poll parked, the changes downloads, users, downloads leave "downloads",
    // "users", and the next poll gets both in one reply.
    if (!iPendingNotifications.contains(aName))
        iPendingNotifications.append(aName);
    sendNotificationResponseIfPendingNotifications();
}

// Like the slots below, passes on only the kind of change, without ids or values.
void XMLRPCHandler::usersChangedSlot()
{
    notifyClient(QStringLiteral("users"));
}

void XMLRPCHandler::sitesChangedSlot()
{
    notifyClient(QStringLiteral("sites"));
}

void XMLRPCHandler::sharesChangedSlot()
{
    notifyClient(QStringLiteral("shares"));
}

void XMLRPCHandler::downloadsChangedSlot()
{
    notifyClient(QStringLiteral("downloads"));
}

void XMLRPCHandler::serverPropertiesChangedSlot()
{
    notifyClient(QStringLiteral("serverproperties"));
}

// A separate name from "sites", so a change of both kinds puts two entries in the list.
void XMLRPCHandler::onlineSitesChangedSlot()
{
    notifyClient(QStringLiteral("onlinesites"));
}
