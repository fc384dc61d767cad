/*
 * Turns calls into XML-RPC requests and the replies into signals that carry records. A request
 * passes through send(), which appends its type to iPendingRequests and then hands the document to
 * the link. A reply goes from receivedReply() through the parser to methodResponse(), which takes
 * the oldest pending entry and picks the handler by its type. Nothing in a reply is used to
 * identify its request, so the queue must hold one entry for each request sent, in sending order.
 * The queue and the parser belong to one connection and are replaced together by reset(). Each
 * answered notification poll starts the fetches it names and then the next poll.
 */
#include "communicationprotocolhandler.h"

#include <QDebug>

#include "serverconnectionhandler.h"
#include "xmlrpc/xmlrpcgenerator.h"
#include "xmlrpc/xmlrpcparser.h"
#include "xmlrpcvalues.h"

using namespace XMLRPCValues;

namespace {
// The change names a poll asks for, in the order the protocol lists them.
const char* const KNotificationNames[] = {"users", "shares", "downloads", "sites", "onlinesites"};

// Keeps the order of the values, which matters because the parameters of a request are positional:
// cancelDownload() passes the id first and the delete flag second.
GenericParameterList parametersOf(std::initializer_list<GenericParameterPtr> aValues)
{
    GenericParameterList parameters;
    for (const GenericParameterPtr& value : aValues)
        parameters.append(value);
    return parameters;
}

// A member is taken only when it exists with the expected type; otherwise
// the field keeps its default.
void readString(const GenericParameterStruct& aStruct, const char* aName, QString& aField)
{
    if (const QString* value =
            held<QString>(aStruct.ParameterByName(QLatin1String(aName)), "QString"))
        aField = *value;
}

// The type must match exactly: a number that arrives as a string is not converted, and the field
// keeps its default.
void readInt(const GenericParameterStruct& aStruct, const char* aName, int& aField)
{
    if (const int* value = held<int>(aStruct.ParameterByName(QLatin1String(aName)), "int"))
        aField = *value;
}

// Sizes travel as decimal strings, since the protocol's int has 32 bits; a
// text that is no number gives 0.
void readSize(const GenericParameterStruct& aStruct, const char* aName, quint64& aField)
{
    // Stays null when the member is missing or is no string, which is how the test below tells
    // "not sent" from "sent but not a number". "5000000000", too large for a 32-bit int, is read
    // in full; "12abc" gives 0; a missing member leaves aField alone.
    QString text;
    readString(aStruct, aName, text);
    if (!text.isNull())
        aField = text.toULongLong(nullptr, 10);
}

// One readRecord() overload exists per record type, and readList() picks it by the type of its
// list. An overload for a new type has to stand above readList(), since the template finds these
// functions only where they are already declared.
void readRecord(const GenericParameterStruct& aStruct, UIDir& aRecord)
{
    readString(aStruct, "path", aRecord.iPath);
    readInt(aStruct, "type", aRecord.iType);
    readString(aStruct, "date", aRecord.iDate);
    readSize(aStruct, "size", aRecord.iFileSize);
}

// Both byte counts travel as decimal strings and need readSize(); the speed and the status are
// plain ints.
void readRecord(const GenericParameterStruct& aStruct, UIDownload& aRecord)
{
    readInt(aStruct, "id", aRecord.iId);
    readString(aStruct, "localpath", aRecord.iLocalPath);
    readString(aStruct, "remotepath", aRecord.iRemotePath);
    readSize(aStruct, "size", aRecord.iTotalSize);
    readSize(aStruct, "downloadedsize", aRecord.iDownloadedSize);
    readInt(aStruct, "status", aRecord.iStatus);
    readInt(aStruct, "speed", aRecord.iSpeed);
}

void readRecord(const GenericParameterStruct& aStruct, UISite& aRecord)
{
    readInt(aStruct, "id", aRecord.iId);
    readString(aStruct, "name", aRecord.iName);
    readString(aStruct, "address", aRecord.iAddress);
    readInt(aStruct, "port", aRecord.iPort);
    readString(aStruct, "username", aRecord.iUsername);
    readString(aStruct, "password", aRecord.iPassword);
}

void readRecord(const GenericParameterStruct& aStruct, UIUser& aRecord)
{
    readString(aStruct, "username", aRecord.iUsername);
    readString(aStruct, "password", aRecord.iPassword);
    readInt(aStruct, "id", aRecord.iId);
}

void readRecord(const GenericParameterStruct& aStruct, UIShare& aRecord)
{
    readString(aStruct, "localpath", aRecord.iLocalPath);
    readInt(aStruct, "id", aRecord.iId);
}

// An array of structs as records, in reply order; elements that are no
// struct are skipped. False when the value is no array at all.
template <typename Record> bool readList(const GenericParameterPtr& aValue, QList<Record>& aRecords)
{
    // An empty array still returns true and leaves aRecords empty, so callers can tell "no
    // entries" from "not a list".
    const GenericParameterList* list = held<GenericParameterList>(aValue, "GenericParameterList");
    if (!list)
        return false;
    for (const GenericParameterPtr& element : *list) {
        const GenericParameterStruct* members =
            held<GenericParameterStruct>(element, "GenericParameterStruct");
        if (!members)
            continue;
        // A new record for each element, so that a member missing in one struct shows its default
        // and not the value of the struct before it. An array of struct, int, struct gives two
        // records.
        Record record;
        readRecord(*members, record);
        aRecords.append(record);
    }
    return true;
}

// Logs just the name of the handler, never the content of the reply, which for sites and users can
// include passwords.
void logHandler(const char* aName)
{
    qDebug() << QStringLiteral("CommunicationProtocolHandler::%1()").arg(QLatin1String(aName));
}
} // namespace

// Has no parent, so whoever creates the handler also has to delete it. The parser made here is
// replaced on every reset().
CommunicationProtocolHandler::CommunicationProtocolHandler()
    : QObject(nullptr), iParser(new XMLRPCParser)
{
    // So that the records also travel in queued connections and signal spies.
    qRegisterMetaType<UIDir>();
    qRegisterMetaType<QList<UIDir>>();
    qRegisterMetaType<UIDownload>();
    qRegisterMetaType<QList<UIDownload>>();
    qRegisterMetaType<UISite>();
    qRegisterMetaType<QList<UISite>>();
    qRegisterMetaType<UIUser>();
    qRegisterMetaType<QList<UIUser>>();
    qRegisterMetaType<UIShare>();
    qRegisterMetaType<QList<UIShare>>();
    qRegisterMetaType<UIServerProperties>();
    qRegisterMetaType<QList<int>>();
    // methodResponse() is invoked by name with this type, and a queued call by name can copy its
    // argument only when the type is registered.
    qRegisterMetaType<GenericParameterPtr>();
}

CommunicationProtocolHandler::~CommunicationProtocolHandler()
{
    delete iParser;
    // The QPointer gives null when the link has already been deleted elsewhere, and deleting null
    // does nothing.
    delete iServerConnectionHandler.data();
}

void CommunicationProtocolHandler::setServerConnection(
    ServerConnectionHandler* aServerConnectionHandler)
{
    // Cuts every signal of the old link, so that its late replies cannot be matched with requests
    // sent over the new one. It also keeps a link that is set twice from being connected twice,
    // which would deliver each reply two times.
    if (iServerConnectionHandler)
        QObject::disconnect(iServerConnectionHandler, nullptr, this, nullptr);
    // Must come before the new link is used: requests still waiting on the old link will get no
    // reply here, and their entries would be taken for the first replies of the new one.
    reset();
    iServerConnectionHandler = aServerConnectionHandler;
    if (!aServerConnectionHandler)
        return;
    connect(aServerConnectionHandler, &ServerConnectionHandler::receivedReply, this,
            &CommunicationProtocolHandler::receivedReply);
    connect(aServerConnectionHandler, &ServerConnectionHandler::connected, this,
            &CommunicationProtocolHandler::slotConnected);
    connect(aServerConnectionHandler, &ServerConnectionHandler::disconnected, this,
            &CommunicationProtocolHandler::slotDisconnected);
    // A link that is already up will not announce it again, so the slot is called directly. This
    // comes after the connect() calls so that the reply to the first poll is received.
    if (aServerConnectionHandler->isConnected())
        slotConnected();
}

// Also false once the link object has been deleted, as the QPointer then becomes null.
bool CommunicationProtocolHandler::isConnected() const
{
    return iServerConnectionHandler &&
           iServerConnectionHandler->connectionState() == ServerConnectionHandler::EConnectedState;
}

ServerConnectionHandler* CommunicationProtocolHandler::serverConnection() const
{
    return iServerConnectionHandler;
}

// Forgets all waiting requests without a signal to those who made them. One entry left behind
// would take the first reply of the next connection and shift every later match by one. The new
// parser starts without anything the old one may have kept from a reply cut short.
void CommunicationProtocolHandler::reset()
{
    iPendingRequests.clear();
    delete iParser;
    iParser = new XMLRPCParser;
}

void CommunicationProtocolHandler::slotConnected()
{
    // The poll goes out before the signal, so it stands ahead of whatever the receivers of
    // connected() request. send() checks isConnected(), so the link must already report
    // EConnectedState when it emits its own connected(); otherwise this poll is dropped and
    // nothing starts the chain of polls.
    getNotification();
    emit connected();
}

void CommunicationProtocolHandler::slotDisconnected()
{
    // Done before the signal, so that receivers of disconnected() find no request of the lost
    // connection still pending.
    reset();
    emit disconnected();
}

// Sending

bool CommunicationProtocolHandler::queueRequest(RequestType aType, const QString& aDirPath)
{
    // No entry is added for a request that will not be sent, since no reply would ever take it off
    // again and the following replies would go to the wrong handlers.
    if (!isConnected())
        return false;
    iPendingRequests.append(PendingRequest{aType, aDirPath});
    return true;
}

void CommunicationProtocolHandler::send(RequestType aType, const QString& aMethod,
                                        const GenericParameterList& aParameters,
                                        const QString& aDirPath)
{
    if (!queueRequest(aType, aDirPath))
        return;
    // Sent after queueing, so that the entry is in place even if a reply is delivered before
    // sendRequest() returns.
    iServerConnectionHandler->sendRequest(XMLRPCGenerator::createRequestXML(aMethod, aParameters));
}

// The path goes to the server and also into the pending entry, from where it returns unchanged in
// dir(). After getDir("/a/") and getDir("/b/") the two listings are emitted with "/a/" and then
// "/b/", whatever the replies contain.
void CommunicationProtocolHandler::getDir(const QString& aDir)
{
    send(EDirReply, QStringLiteral("dir"), parametersOf({stringValue(aDir)}), aDir);
}

// downloadStarted() follows only when the reply holds the code 0; see handleDownload().
void CommunicationProtocolHandler::startDownload(const QString& aDownload)
{
    send(EDownloadReply, QStringLiteral("download"), parametersOf({stringValue(aDownload)}));
}

// The reply to this request, as to resume and cancel, only takes its entry off the queue; no
// signal reports the result.
void CommunicationProtocolHandler::pauseDownload(int aId)
{
    send(EPauseDownloadReply, QStringLiteral("pausedownload"), parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::resumeDownload(int aId)
{
    send(EResumeDownloadReply, QStringLiteral("resumedownload"), parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::cancelDownload(int aId, bool aDelete)
{
    send(ECancelDownloadReply, QStringLiteral("canceldownload"),
         parametersOf({intValue(aId), boolValue(aDelete)}));
}

void CommunicationProtocolHandler::getNotification()
{
    GenericParameterList names;
    for (const char* name : KNotificationNames)
        names << stringValue(QLatin1String(name));
    // The names form one array that is the single parameter of the call, not five separate
    // parameters.
    send(ENotificationReply, QStringLiteral("notificationrequest"),
         parametersOf({listValue(names)}));
}

void CommunicationProtocolHandler::getDownloads()
{
    send(EGetDownloadsReply, QStringLiteral("getdownloads"), GenericParameterList());
}

void CommunicationProtocolHandler::getOnlineSites()
{
    send(EGetOnlineSitesReply, QStringLiteral("getonlinesites"), GenericParameterList());
}

void CommunicationProtocolHandler::settingAddSite(const QString& aName, const QString& aAddress,
                                                  int aPort, const QString& aUserName,
                                                  const QString& aPassword, int aId)
{
    // The values travel as named members of one struct, so the server is given names and not
    // positions, and the id can simply be left out.
    GenericParameterStruct site;
    site.append(NamedGenericParameter(QStringLiteral("name"), stringValue(aName)));
    site.append(NamedGenericParameter(QStringLiteral("address"), stringValue(aAddress)));
    site.append(NamedGenericParameter(QStringLiteral("port"), intValue(aPort)));
    site.append(NamedGenericParameter(QStringLiteral("username"), stringValue(aUserName)));
    site.append(NamedGenericParameter(QStringLiteral("password"), stringValue(aPassword)));
    // Without an id the server adds a new site.
    if (aId >= 0)
        site.append(NamedGenericParameter(QStringLiteral("id"), intValue(aId)));
    // Adding and updating use the same method and reply type, so settingSiteAdded() is emitted
    // after an update too.
    send(ESettingAddSiteReply, QStringLiteral("addsite"), parametersOf({structValue(site)}));
}

void CommunicationProtocolHandler::settingRemoveSite(int aId)
{
    send(ESettingRemoveSiteReply, QStringLiteral("removesite"), parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::settingAddUser(const QString& aName, const QString& aPassword,
                                                  int aId)
{
    GenericParameterStruct user;
    user.append(NamedGenericParameter(QStringLiteral("username"), stringValue(aName)));
    user.append(NamedGenericParameter(QStringLiteral("password"), stringValue(aPassword)));
    // The same rule as for sites: 0 is a valid id and is sent, while a negative one is left out.
    // settingUserAdded() follows in both cases.
    if (aId >= 0)
        user.append(NamedGenericParameter(QStringLiteral("id"), intValue(aId)));
    send(ESettingAddUserReply, QStringLiteral("adduser"), parametersOf({structValue(user)}));
}

void CommunicationProtocolHandler::settingRemoveUser(int aId)
{
    send(ESettingRemoveUserReply, QStringLiteral("removeuser"), parametersOf({intValue(aId)}));
}

// Shares have no update: no id is sent, so a changed path means removing the share and adding
// another.
void CommunicationProtocolHandler::settingAddShare(const QString& aLocalPath)
{
    GenericParameterStruct share;
    share.append(NamedGenericParameter(QStringLiteral("localpath"), stringValue(aLocalPath)));
    send(ESettingAddShareReply, QStringLiteral("addshare"), parametersOf({structValue(share)}));
}

void CommunicationProtocolHandler::settingRemoveShare(int aId)
{
    send(ESettingRemoveShareReply, QStringLiteral("removeshare"), parametersOf({intValue(aId)}));
}

// Port and download path are always sent together, so a caller who changes one must pass the
// current value of the other.
void CommunicationProtocolHandler::settingSetServerProperties(const QString& aDownloadPath,
                                                              int aPort)
{
    GenericParameterStruct properties;
    properties.append(NamedGenericParameter(QStringLiteral("port"), intValue(aPort)));
    properties.append(
        NamedGenericParameter(QStringLiteral("downloadpath"), stringValue(aDownloadPath)));
    send(ESettingSetServerPropertiesReply, QStringLiteral("setserverproperties"),
         parametersOf({structValue(properties)}));
}

void CommunicationProtocolHandler::settingGetServerProperties()
{
    send(ESettingGetServerPropertiesReply, QStringLiteral("getserverproperties"),
         GenericParameterList());
}

void CommunicationProtocolHandler::settingGetSites()
{
    send(ESettingGetSitesReply, QStringLiteral("getsites"), GenericParameterList());
}

void CommunicationProtocolHandler::settingGetUsers()
{
    send(ESettingGetUsersReply, QStringLiteral("getusers"), GenericParameterList());
}

void CommunicationProtocolHandler::settingGetShares()
{
    send(ESettingGetSharesReply, QStringLiteral("getshares"), GenericParameterList());
}

// Receiving

void CommunicationProtocolHandler::receivedReply(QByteArray aData)
{
    // One body can hold several replies, and methodResponse() then runs once for each of them.
    // This object is passed along as the receiver of those calls.
    iParser->parse(aData, this);
}

// Matches by order alone. With a poll and then a "dir" for "/x/" pending, the first reply goes to
// handleNotification(). If it names "downloads", the queue becomes dir, getdownloads, poll, so the
// second reply still reaches handleDir() with "/x/".
void CommunicationProtocolHandler::methodResponse(GenericParameterPtr aParameterPtr)
{
    // takeFirst() needs a list that is not empty, and a reply without a request has no type to
    // choose a handler by.
    if (iPendingRequests.isEmpty()) {
        qDebug() << "CommunicationProtocolHandler: a reply with no request pending, dropped";
        return;
    }
    // Taken off first, so that requests a handler sends queue behind the
    // ones still pending.
    PendingRequest const request = iPendingRequests.takeFirst();
    // There is no default case, so compilers that check switches over enums can warn when a new
    // RequestType has no handler here.
    switch (request.iType) {
    case EDirReply:
        handleDir(aParameterPtr, request.iDirPath);
        break;
    case EDownloadReply:
        handleDownload(aParameterPtr);
        break;
    case EPauseDownloadReply:
        handlePauseDownload(aParameterPtr);
        break;
    case EResumeDownloadReply:
        handleResumeDownload(aParameterPtr);
        break;
    case ECancelDownloadReply:
        handleCancelDownload(aParameterPtr);
        break;
    case EGetDownloadsReply:
        handleGetDownloads(aParameterPtr);
        break;
    case ESettingGetSitesReply:
        handleSettingGetSites(aParameterPtr);
        break;
    case ESettingAddSiteReply:
        handleSettingAddSite(aParameterPtr);
        break;
    case ESettingRemoveSiteReply:
        handleSettingRemoveSite(aParameterPtr);
        break;
    case ESettingGetUsersReply:
        handleSettingGetUsers(aParameterPtr);
        break;
    case ESettingAddUserReply:
        handleSettingAddUser(aParameterPtr);
        break;
    case ESettingRemoveUserReply:
        handleSettingRemoveUser(aParameterPtr);
        break;
    case ESettingGetSharesReply:
        handleSettingGetShares(aParameterPtr);
        break;
    case ESettingAddShareReply:
        handleSettingAddShare(aParameterPtr);
        break;
    case ESettingRemoveShareReply:
        handleSettingRemoveShare(aParameterPtr);
        break;
    case ESettingSetServerPropertiesReply:
        handleSettingSetServerProperties(aParameterPtr);
        break;
    case ESettingGetServerPropertiesReply:
        handleSettingGetServerProperties(aParameterPtr);
        break;
    case ENotificationReply:
        handleNotification(aParameterPtr);
        break;
    case EGetOnlineSitesReply:
        handleGetOnlineSites(aParameterPtr);
        break;
    }
}

// Record is deduced from the signal passed in, and through it the readRecord() overload that fills
// the list. An empty array is emitted as an empty list, so receivers learn that nothing is left.
template <typename Record>
void CommunicationProtocolHandler::emitList(
    const GenericParameterPtr& aParameterPtr,
    void (CommunicationProtocolHandler::*aSignal)(QList<Record>))
{
    QList<Record> records;
    if (readList(aParameterPtr, records))
        emit(this->*aSignal)(records);
}

// Does not use emitList() because the signal also carries the requested path. An empty folder is
// emitted with an empty list; a reply that is no array emits nothing, and the view that asked
// keeps what it shows.
void CommunicationProtocolHandler::handleDir(const GenericParameterPtr& aParameterPtr,
                                             const QString& aPath)
{
    logHandler("handleDir");
    QList<UIDir> entries;
    if (readList(aParameterPtr, entries))
        emit dir(aPath, entries);
}

void CommunicationProtocolHandler::handleDownload(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleDownload");
    const GenericParameterStruct* reply =
        held<GenericParameterStruct>(aParameterPtr, "GenericParameterStruct");
    if (!reply)
        return;
    // The code must be present and an int; a missing code, another type or any value but 0 ends
    // here without a signal.
    const int* code = held<int>(reply->ParameterByName(QStringLiteral("code")), "int");
    if (code && *code == 0)
        emit downloadStarted();
}

// The content is not needed: methodResponse() has already removed the entry, which is what keeps
// later replies in step. The request types without a result still need their case in the switch
// for that reason.
void CommunicationProtocolHandler::handlePauseDownload(const GenericParameterPtr&)
{
    logHandler("handlePauseDownload");
}

void CommunicationProtocolHandler::handleResumeDownload(const GenericParameterPtr&)
{
    logHandler("handleResumeDownload");
}

void CommunicationProtocolHandler::handleCancelDownload(const GenericParameterPtr&)
{
    logHandler("handleCancelDownload");
}

void CommunicationProtocolHandler::handleGetDownloads(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleGetDownloads");
    emitList(aParameterPtr, &CommunicationProtocolHandler::downloads);
}

void CommunicationProtocolHandler::handleSettingGetSites(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetSites");
    emitList(aParameterPtr, &CommunicationProtocolHandler::settingReceiveSites);
}

// The signal says that the reply has arrived. Its content is not read, and the same holds for the
// other handlers that leave their parameter unnamed and emit a signal.
void CommunicationProtocolHandler::handleSettingAddSite(const GenericParameterPtr&)
{
    logHandler("handleSettingAddSite");
    emit settingSiteAdded();
}

void CommunicationProtocolHandler::handleSettingRemoveSite(const GenericParameterPtr&)
{
    logHandler("handleSettingRemoveSite");
    emit settingSiteRemoved();
}

void CommunicationProtocolHandler::handleSettingGetUsers(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetUsers");
    emitList(aParameterPtr, &CommunicationProtocolHandler::settingReceiveUsers);
}

void CommunicationProtocolHandler::handleSettingAddUser(const GenericParameterPtr&)
{
    logHandler("handleSettingAddUser");
    emit settingUserAdded();
}

void CommunicationProtocolHandler::handleSettingRemoveUser(const GenericParameterPtr&)
{
    logHandler("handleSettingRemoveUser");
    emit settingUserRemoved();
}

void CommunicationProtocolHandler::handleSettingGetShares(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetShares");
    emitList(aParameterPtr, &CommunicationProtocolHandler::settingReceiveShares);
}

void CommunicationProtocolHandler::handleSettingAddShare(const GenericParameterPtr&)
{
    logHandler("handleSettingAddShare");
    emit settingShareAdded();
}

void CommunicationProtocolHandler::handleSettingRemoveShare(const GenericParameterPtr&)
{
    logHandler("handleSettingRemoveShare");
    emit settingShareRemoved();
}

void CommunicationProtocolHandler::handleSettingSetServerProperties(const GenericParameterPtr&)
{
    logHandler("handleSettingSetServerProperties");
    emit settingServerPropertiesSet();
}

void CommunicationProtocolHandler::handleSettingGetServerProperties(
    const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetServerProperties");
    // Unlike the list replies, this one is always answered with a signal: when the reply is no
    // struct, or lacks a member, the receiver gets the defaults of UIServerProperties in those
    // places.
    UIServerProperties properties;
    if (const GenericParameterStruct* members =
            held<GenericParameterStruct>(aParameterPtr, "GenericParameterStruct")) {
        readString(*members, "downloadpath", properties.iDownloadPath);
        readInt(*members, "port", properties.iPort);
    }
    emit settingServerPropertiesReceived(properties);
}

// A notification carries only the names of what changed, so each name leads to a request for the
// whole list concerned. Unknown names and elements that are no string are passed over, and a name
// given twice is fetched twice.
void CommunicationProtocolHandler::handleNotification(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleNotification");
    const GenericParameterList* names =
        held<GenericParameterList>(aParameterPtr, "GenericParameterList");
    if (names) {
        for (const GenericParameterPtr& element : *names) {
            const QString* name = held<QString>(element, "QString");
            if (!name)
                continue;
            if (*name == QLatin1String("users"))
                settingGetUsers();
            else if (*name == QLatin1String("shares"))
                settingGetShares();
            else if (*name == QLatin1String("downloads"))
                getDownloads();
            else if (*name == QLatin1String("sites"))
                settingGetSites();
            else if (*name == QLatin1String("onlinesites"))
                getOnlineSites();
        }
    }
    // Reached for every reply, even one that is no list or names nothing. The answered poll is
    // used up, so without this call no further change would be reported on this connection. It
    // comes last, which places the new poll behind the fetches just queued.
    getNotification();
}

// The elements are plain ints and not structs, so readList() does not fit. Elements of another
// type are skipped: 3, "x", 7 gives the ids 3 and 7.
void CommunicationProtocolHandler::handleGetOnlineSites(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleGetOnlineSites");
    const GenericParameterList* list =
        held<GenericParameterList>(aParameterPtr, "GenericParameterList");
    if (!list)
        return;
    QList<int> ids;
    for (const GenericParameterPtr& element : *list) {
        if (const int* id = held<int>(element, "int"))
            ids.append(*id);
    }
    // Also emitted with an empty list, which tells receivers that no site is online any more.
    emit onlineSites(ids);
}
