#include "communicationprotocolhandler.h"

#include <QDebug>
#include <QStringList>

#include <utility>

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

// The method each kind of request calls, indexed by RequestType.
const char* const KMethodNames[] = {
    "dir",         "download",    "pausedownload",       "resumedownload",      "canceldownload",
    "getdownloads", "getsites",   "addsite",             "removesite",          "getusers",
    "adduser",     "removeuser",  "getshares",           "addshare",            "removeshare",
    "setserverproperties",        "getserverproperties", "notificationrequest", "getonlinesites"};
static_assert(sizeof(KMethodNames) / sizeof(KMethodNames[0]) ==
                  CommunicationProtocolHandler::EGetOnlineSitesReply + 1,
              "one method name per request type");

// The server writes every member of a record, each with its type; a member
// that is missing or of another type means the reply is not the record that
// was asked for. Each reader returns whether its member was fit to read.
bool readString(const GenericParameterStruct& aStruct, const char* aName, QString& aField)
{
    const QString* value = held<QString>(aStruct.ParameterByName(QLatin1String(aName)), "QString");
    if (value)
        aField = *value;
    return value != nullptr;
}

bool readInt(const GenericParameterStruct& aStruct, const char* aName, int& aField)
{
    const int* value = held<int>(aStruct.ParameterByName(QLatin1String(aName)), "int");
    if (value)
        aField = *value;
    return value != nullptr;
}

// Sizes travel as decimal strings, since the protocol's int has 32 bits.
bool readSize(const GenericParameterStruct& aStruct, const char* aName, quint64& aField)
{
    QString text;
    bool ok = false;
    if (readString(aStruct, aName, text))
        aField = text.toULongLong(&ok, 10);
    return ok;
}

bool readRecord(const GenericParameterStruct& aStruct, UIDir& aRecord)
{
    return readString(aStruct, "path", aRecord.iPath) && readInt(aStruct, "type", aRecord.iType) &&
           readString(aStruct, "date", aRecord.iDate) &&
           readSize(aStruct, "size", aRecord.iFileSize);
}

bool readRecord(const GenericParameterStruct& aStruct, UIDownload& aRecord)
{
    return readInt(aStruct, "id", aRecord.iId) &&
           readString(aStruct, "localpath", aRecord.iLocalPath) &&
           readString(aStruct, "remotepath", aRecord.iRemotePath) &&
           readSize(aStruct, "size", aRecord.iTotalSize) &&
           readSize(aStruct, "downloadedsize", aRecord.iDownloadedSize) &&
           readInt(aStruct, "status", aRecord.iStatus) && readInt(aStruct, "speed", aRecord.iSpeed);
}

bool readRecord(const GenericParameterStruct& aStruct, UISite& aRecord)
{
    return readInt(aStruct, "id", aRecord.iId) && readString(aStruct, "name", aRecord.iName) &&
           readString(aStruct, "address", aRecord.iAddress) &&
           readInt(aStruct, "port", aRecord.iPort) &&
           readString(aStruct, "username", aRecord.iUsername) &&
           readString(aStruct, "password", aRecord.iPassword);
}

bool readRecord(const GenericParameterStruct& aStruct, UIUser& aRecord)
{
    return readString(aStruct, "username", aRecord.iUsername) &&
           readString(aStruct, "password", aRecord.iPassword) && readInt(aStruct, "id", aRecord.iId);
}

bool readRecord(const GenericParameterStruct& aStruct, UIShare& aRecord)
{
    return readString(aStruct, "localpath", aRecord.iLocalPath) &&
           readInt(aStruct, "id", aRecord.iId);
}

// An array of records, in reply order. False when the value is no array or
// an element is not the record asked for.
template <typename Record> bool readList(const GenericParameterPtr& aValue, QList<Record>& aRecords)
{
    const GenericParameterList* list = held<GenericParameterList>(aValue, "GenericParameterList");
    if (!list)
        return false;
    for (const GenericParameterPtr& element : *list) {
        const GenericParameterStruct* members =
            held<GenericParameterStruct>(element, "GenericParameterStruct");
        Record record;
        if (!members || !readRecord(*members, record))
            return false;
        aRecords.append(record);
    }
    return true;
}

// The elements of an array that all hold a T, in reply order. False when the
// value is no array or an element is of another type.
template <typename T>
bool readValues(const GenericParameterPtr& aValue, const char* aType, QList<T>& aValues)
{
    const GenericParameterList* list = held<GenericParameterList>(aValue, "GenericParameterList");
    if (!list)
        return false;
    for (const GenericParameterPtr& element : *list) {
        const T* value = held<T>(element, aType);
        if (!value)
            return false;
        aValues.append(*value);
    }
    return true;
}

// The code of the generic reply {code}; false when the value is no such reply.
bool readCode(const GenericParameterPtr& aValue, int& aCode)
{
    const GenericParameterStruct* members =
        held<GenericParameterStruct>(aValue, "GenericParameterStruct");
    return members && readInt(*members, "code", aCode);
}

bool isCodeReply(const GenericParameterPtr& aValue)
{
    int code = 0;
    return readCode(aValue, code);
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

void CommunicationProtocolHandler::send(RequestType aType, const GenericParameterList& aParameters,
                                        const QString& aDirPath)
{
    if (!queueRequest(aType, aDirPath))
        return;
    iServerConnectionHandler->sendRequest(
        XMLRPCGenerator::createRequestXML(QLatin1String(KMethodNames[aType]), aParameters));
}

void CommunicationProtocolHandler::getDir(const QString& aDir)
{
    send(EDirReply, parametersOf({stringValue(aDir)}), aDir);
}

void CommunicationProtocolHandler::startDownload(const QString& aDownload)
{
    send(EDownloadReply, parametersOf({stringValue(aDownload)}));
}

void CommunicationProtocolHandler::pauseDownload(int aId)
{
    send(EPauseDownloadReply, parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::resumeDownload(int aId)
{
    send(EResumeDownloadReply, parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::cancelDownload(int aId, bool aDelete)
{
    send(ECancelDownloadReply, parametersOf({intValue(aId), boolValue(aDelete)}));
}

void CommunicationProtocolHandler::getNotification()
{
    GenericParameterList names;
    for (const char* name : KNotificationNames)
        names << stringValue(QLatin1String(name));
    send(ENotificationReply, parametersOf({listValue(names)}));
}

void CommunicationProtocolHandler::getDownloads()
{
    send(EGetDownloadsReply, GenericParameterList());
}

void CommunicationProtocolHandler::getOnlineSites()
{
    send(EGetOnlineSitesReply, GenericParameterList());
}

void CommunicationProtocolHandler::settingAddSite(const QString& aName, const QString& aAddress,
                                                  int aPort, const QString& aUserName,
                                                  const QString& aPassword, int aId)
{
    GenericParameterStruct site;
    site.append(NamedGenericParameter(QStringLiteral("name"), stringValue(aName)));
    site.append(NamedGenericParameter(QStringLiteral("address"), stringValue(aAddress)));
    site.append(NamedGenericParameter(QStringLiteral("port"), intValue(aPort)));
    site.append(NamedGenericParameter(QStringLiteral("username"), stringValue(aUserName)));
    site.append(NamedGenericParameter(QStringLiteral("password"), stringValue(aPassword)));
    // Without an id the server adds a new site.
    if (aId >= 0)
        site.append(NamedGenericParameter(QStringLiteral("id"), intValue(aId)));
    send(ESettingAddSiteReply, parametersOf({structValue(site)}));
}

void CommunicationProtocolHandler::settingRemoveSite(int aId)
{
    send(ESettingRemoveSiteReply, parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::settingAddUser(const QString& aName, const QString& aPassword,
                                                  int aId)
{
    GenericParameterStruct user;
    user.append(NamedGenericParameter(QStringLiteral("username"), stringValue(aName)));
    user.append(NamedGenericParameter(QStringLiteral("password"), stringValue(aPassword)));
    if (aId >= 0)
        user.append(NamedGenericParameter(QStringLiteral("id"), intValue(aId)));
    send(ESettingAddUserReply, parametersOf({structValue(user)}));
}

void CommunicationProtocolHandler::settingRemoveUser(int aId)
{
    send(ESettingRemoveUserReply, parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::settingAddShare(const QString& aLocalPath)
{
    GenericParameterStruct share;
    share.append(NamedGenericParameter(QStringLiteral("localpath"), stringValue(aLocalPath)));
    send(ESettingAddShareReply, parametersOf({structValue(share)}));
}

void CommunicationProtocolHandler::settingRemoveShare(int aId)
{
    send(ESettingRemoveShareReply, parametersOf({intValue(aId)}));
}

void CommunicationProtocolHandler::settingSetServerProperties(const QString& aDownloadPath,
                                                              int aPort)
{
    GenericParameterStruct properties;
    properties.append(NamedGenericParameter(QStringLiteral("port"), intValue(aPort)));
    properties.append(
        NamedGenericParameter(QStringLiteral("downloadpath"), stringValue(aDownloadPath)));
    send(ESettingSetServerPropertiesReply, parametersOf({structValue(properties)}));
}

void CommunicationProtocolHandler::settingGetServerProperties()
{
    send(ESettingGetServerPropertiesReply, GenericParameterList());
}

void CommunicationProtocolHandler::settingGetSites()
{
    send(ESettingGetSitesReply, GenericParameterList());
}

void CommunicationProtocolHandler::settingGetUsers()
{
    send(ESettingGetUsersReply, GenericParameterList());
}

void CommunicationProtocolHandler::settingGetShares()
{
    send(ESettingGetSharesReply, GenericParameterList());
}

// Receiving
//
// Replies are matched to requests only while the server answers as a
// well-behaved one does: one response per body, each a fault or the value
// its request is answered with, and never one more than was asked for.
// Anything else ends the link, since matching it would hand this and every
// later reply to the wrong request.

void CommunicationProtocolHandler::receivedReply(QByteArray aData)
{
    iReceivedResults.clear();
    bool const parsed = iParser->parse(aData, this);
    QList<GenericParameterPtr> results;
    results.swap(iReceivedResults);
    if (!parsed)
        refuseReply(QStringLiteral("a reply that does not parse"));
    else if (results.isEmpty())
        refuseReply(QStringLiteral("a reply body without a response"));
    else if (results.count() > 1)
        refuseReply(QStringLiteral("a reply body with %1 responses").arg(results.count()));
    else
        answer(results.first());
}

void CommunicationProtocolHandler::methodResponse(GenericParameterPtr aParameterPtr)
{
    // Judged once the whole body has been read.
    iReceivedResults.append(aParameterPtr);
}

void CommunicationProtocolHandler::answer(const GenericParameterPtr& aParameterPtr)
{
    if (iPendingRequests.isEmpty()) {
        refuseReply(QStringLiteral("a reply with no request pending"));
        return;
    }
    // Taken off first, so that requests a handler sends queue behind the
    // ones still pending.
    PendingRequest const request = iPendingRequests.takeFirst();
    if (!handleReply(request, aParameterPtr))
        refuseReply(QStringLiteral("a reply of the wrong shape for \"%1\"")
                        .arg(QLatin1String(KMethodNames[request.iType])));
}

void CommunicationProtocolHandler::refuseReply(const QString& aWhat)
{
    qWarning().noquote()
        << QStringLiteral("CommunicationProtocolHandler: the server sent %1, ending the link")
               .arg(aWhat);
    if (iServerConnectionHandler && iServerConnectionHandler->isConnected())
        iServerConnectionHandler->abandonLink();
    else
        reset();
}

bool CommunicationProtocolHandler::handleReply(const PendingRequest& aRequest,
                                               const GenericParameterPtr& aParameterPtr)
{
    switch (aRequest.iType) {
    case EDirReply:
        return handleDir(aParameterPtr, aRequest.iDirPath);
    case EDownloadReply:
        return handleDownload(aParameterPtr);
    case EPauseDownloadReply:
        return handlePauseDownload(aParameterPtr);
    case EResumeDownloadReply:
        return handleResumeDownload(aParameterPtr);
    case ECancelDownloadReply:
        return handleCancelDownload(aParameterPtr);
    case EGetDownloadsReply:
        return handleGetDownloads(aParameterPtr);
    case ESettingGetSitesReply:
        return handleSettingGetSites(aParameterPtr);
    case ESettingAddSiteReply:
        return handleSettingAddSite(aParameterPtr);
    case ESettingRemoveSiteReply:
        return handleSettingRemoveSite(aParameterPtr);
    case ESettingGetUsersReply:
        return handleSettingGetUsers(aParameterPtr);
    case ESettingAddUserReply:
        return handleSettingAddUser(aParameterPtr);
    case ESettingRemoveUserReply:
        return handleSettingRemoveUser(aParameterPtr);
    case ESettingGetSharesReply:
        return handleSettingGetShares(aParameterPtr);
    case ESettingAddShareReply:
        return handleSettingAddShare(aParameterPtr);
    case ESettingRemoveShareReply:
        return handleSettingRemoveShare(aParameterPtr);
    case ESettingSetServerPropertiesReply:
        return handleSettingSetServerProperties(aParameterPtr);
    case ESettingGetServerPropertiesReply:
        return handleSettingGetServerProperties(aParameterPtr);
    case ENotificationReply:
        return handleNotification(aParameterPtr);
    case EGetOnlineSitesReply:
        return handleGetOnlineSites(aParameterPtr);
    }
    return false;
}

// A fault (a null result) answers any request but the poll: the reply keeps
// its place, and the views learn nothing from it.

template <typename Record>
bool CommunicationProtocolHandler::emitList(
    const GenericParameterPtr& aParameterPtr,
    void (CommunicationProtocolHandler::*aSignal)(QList<Record>))
{
    if (aParameterPtr.isNull())
        return true;
    QList<Record> records;
    if (!readList(aParameterPtr, records))
        return false;
    emit(this->*aSignal)(records);
    return true;
}

// An acknowledgement is announced whatever its code; a fault counts as one.
bool CommunicationProtocolHandler::acknowledge(const GenericParameterPtr& aParameterPtr,
                                               void (CommunicationProtocolHandler::*aSignal)())
{
    if (!aParameterPtr.isNull() && !isCodeReply(aParameterPtr))
        return false;
    if (aSignal)
        emit(this->*aSignal)();
    return true;
}

bool CommunicationProtocolHandler::handleDir(const GenericParameterPtr& aParameterPtr,
                                             const QString& aPath)
{
    logHandler("handleDir");
    if (aParameterPtr.isNull())
        return true;
    QList<UIDir> entries;
    if (!readList(aParameterPtr, entries))
        return false;
    emit dir(aPath, entries);
    return true;
}

bool CommunicationProtocolHandler::handleDownload(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleDownload");
    if (aParameterPtr.isNull())
        return true;
    int code = -1;
    if (!readCode(aParameterPtr, code))
        return false;
    if (code == 0)
        emit downloadStarted();
    return true;
}

bool CommunicationProtocolHandler::handlePauseDownload(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handlePauseDownload");
    return acknowledge(aParameterPtr, nullptr);
}

bool CommunicationProtocolHandler::handleResumeDownload(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleResumeDownload");
    return acknowledge(aParameterPtr, nullptr);
}

bool CommunicationProtocolHandler::handleCancelDownload(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleCancelDownload");
    return acknowledge(aParameterPtr, nullptr);
}

bool CommunicationProtocolHandler::handleGetDownloads(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleGetDownloads");
    return emitList(aParameterPtr, &CommunicationProtocolHandler::downloads);
}

bool CommunicationProtocolHandler::handleSettingGetSites(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetSites");
    return emitList(aParameterPtr, &CommunicationProtocolHandler::settingReceiveSites);
}

bool CommunicationProtocolHandler::handleSettingAddSite(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingAddSite");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingSiteAdded);
}

bool CommunicationProtocolHandler::handleSettingRemoveSite(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingRemoveSite");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingSiteRemoved);
}

bool CommunicationProtocolHandler::handleSettingGetUsers(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetUsers");
    return emitList(aParameterPtr, &CommunicationProtocolHandler::settingReceiveUsers);
}

bool CommunicationProtocolHandler::handleSettingAddUser(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingAddUser");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingUserAdded);
}

bool CommunicationProtocolHandler::handleSettingRemoveUser(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingRemoveUser");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingUserRemoved);
}

bool CommunicationProtocolHandler::handleSettingGetShares(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetShares");
    return emitList(aParameterPtr, &CommunicationProtocolHandler::settingReceiveShares);
}

bool CommunicationProtocolHandler::handleSettingAddShare(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingAddShare");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingShareAdded);
}

bool CommunicationProtocolHandler::handleSettingRemoveShare(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingRemoveShare");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingShareRemoved);
}

bool CommunicationProtocolHandler::handleSettingSetServerProperties(
    const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingSetServerProperties");
    return acknowledge(aParameterPtr, &CommunicationProtocolHandler::settingServerPropertiesSet);
}

bool CommunicationProtocolHandler::handleSettingGetServerProperties(
    const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleSettingGetServerProperties");
    // A fault gives the empty record.
    UIServerProperties properties;
    if (!aParameterPtr.isNull()) {
        const GenericParameterStruct* members =
            held<GenericParameterStruct>(aParameterPtr, "GenericParameterStruct");
        if (!members || !readString(*members, "downloadpath", properties.iDownloadPath) ||
            !readInt(*members, "port", properties.iPort))
            return false;
    }
    emit settingServerPropertiesReceived(properties);
    return true;
}

// Each kind of list is asked for at most once per answer, however often the
// answer names it, so one answer costs at most the five list requests. The
// server answers a parked poll with an empty array only when it takes the
// next request of the connection: an empty answer with nothing asked after
// the poll answers no poll, and taking it would start a new poll, answered
// the same way, for ever. A fault answers no poll either.
bool CommunicationProtocolHandler::handleNotification(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleNotification");
    using Request = void (CommunicationProtocolHandler::*)();
    struct ListKind
    {
        const char* iName;
        Request iRequest;
    };
    static const ListKind kinds[] = {
        {"users", &CommunicationProtocolHandler::settingGetUsers},
        {"shares", &CommunicationProtocolHandler::settingGetShares},
        {"downloads", &CommunicationProtocolHandler::getDownloads},
        {"sites", &CommunicationProtocolHandler::settingGetSites},
        {"onlinesites", &CommunicationProtocolHandler::getOnlineSites}};

    QStringList names;
    if (!readValues(aParameterPtr, "QString", names) ||
        (names.isEmpty() && iPendingRequests.isEmpty()))
        return false;
    // Other names, "serverproperties" among them, are not refreshed here.
    QList<Request> requests;
    for (const QString& name : std::as_const(names)) {
        for (const ListKind& kind : kinds) {
            if (name == QLatin1String(kind.iName) && !requests.contains(kind.iRequest))
                requests.append(kind.iRequest);
        }
    }
    for (Request request : requests)
        (this->*request)();
    getNotification();
    return true;
}

// Without a site manager the server answers {code 1}.
bool CommunicationProtocolHandler::handleGetOnlineSites(const GenericParameterPtr& aParameterPtr)
{
    logHandler("handleGetOnlineSites");
    if (aParameterPtr.isNull() || isCodeReply(aParameterPtr))
        return true;
    QList<int> ids;
    if (!readValues(aParameterPtr, "int", ids))
        return false;
    emit onlineSites(ids);
    return true;
}
