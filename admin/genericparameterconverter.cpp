/*
 * Translates between the node's records and the structs and lists of the administration protocol,
 * keeping no state of its own. Writers build a struct member by member through appendMember().
 * Readers look members up by name and check the type tag before they touch the value. The member
 * names are the contract with the other side, so a name changed in a writer must change in the
 * matching reader and in the clients too.
 */
#include "genericparameterconverter.h"

#include <QDateTime>
#include <QDebug>

#include "download/downloaditeminterface.h"
#include "protocol/fileinfo.h"
#include "serverproperties.h"
#include "settings/client.h"
#include "settings/share.h"
#include "settings/siteinfo.h"
#include "xmlrpc/parameter.h"

namespace {
// These tags are all that tells a reader which C++ type lies behind a parameter's iValue. Each
// must stay paired with the template argument used in intValue() and stringValue(), or the
// static_casts below would read the wrong type.
const char KIntType[] = "int";
const char KStringType[] = "QString";

GenericParameterPtr intValue(int aValue)
{
    return GenericParameterPtr(new Parameter<int>(aValue, KIntType));
}

GenericParameterPtr stringValue(QString const& aValue)
{
    return GenericParameterPtr(new Parameter<QString>(aValue, KStringType));
}

// 64-bit sizes travel as unsigned decimal text: the protocol's int has 32 bits.
GenericParameterPtr sizeValue(quint64 aValue)
{
    // For example 5000000000, which is above the int limit of 2147483647, travels as the string
    // "5000000000".
    return stringValue(QString::number(aValue));
}

void appendMember(GenericParameterStruct& aStruct, char const* aName, GenericParameterPtr aValue)
{
    aStruct.append(NamedGenericParameter(QString::fromLatin1(aName), aValue));
}

// The member of that name when it is present, not null and of that type.
bool readMember(GenericParameterStruct& aStruct, char const* aName, char const* aType,
                GenericParameterPtr& aValue)
{
    // The null test has to come before Type(), since a lookup that finds nothing yields a null
    // pointer.
    aValue = aStruct.ParameterByName(QString::fromLatin1(aName));
    if (aValue.isNull() || aValue->Type() != aType) {
        qDebug() << "GenericParameterConverter: member" << aName << "missing or not of type"
                 << aType;
        return false;
    }
    return true;
}

bool readString(GenericParameterStruct& aStruct, char const* aName, QString& aValue)
{
    GenericParameterPtr value;
    if (!readMember(aStruct, aName, KStringType, value))
        return false;
    // The cast is valid only because readMember() has just confirmed the QString tag. On failure
    // aValue keeps what the caller had put in it.
    aValue = *static_cast<QString const*>(value->iValue);
    return true;
}

bool readInt(GenericParameterStruct& aStruct, char const* aName, int& aValue)
{
    GenericParameterPtr value;
    if (!readMember(aStruct, aName, KIntType, value))
        return false;
    aValue = *static_cast<int const*>(value->iValue);
    return true;
}

// An absent or null "id" keeps the record's id (-1: add); any type but int fails.
bool readOptionalId(GenericParameterStruct& aStruct, int& aId)
{
    GenericParameterPtr value = aStruct.ParameterByName(QStringLiteral("id"));
    // A record that starts with id -1 and gets no "id" stays at -1, while "id" 7 makes it 7. An
    // "id" sent as the string "7" is refused, not converted.
    if (value.isNull())
        return true;
    if (value->Type() != KIntType) {
        qDebug() << "GenericParameterConverter: member id is not an int";
        return false;
    }
    aId = *static_cast<int const*>(value->iValue);
    return true;
}
} // namespace

GenericParameterStruct GenericParameterConverter::structFromShare(Share const& aShare)
{
    GenericParameterStruct result;
    appendMember(result, "localpath", stringValue(aShare.path()));
    appendMember(result, "id", intValue(aShare.id()));
    return result;
}

// The readers take their struct by value because the lookup helpers need a non-const reference.
// The share is changed only once the path has been read.
bool GenericParameterConverter::shareFromStruct(GenericParameterStruct aStruct, Share& aShare)
{
    // A share's "id" is not read: shared folders are only ever added.
    QString path;
    if (!readString(aStruct, "localpath", path))
        return false;
    aShare.setPath(path);
    return true;
}

GenericParameterStruct GenericParameterConverter::structFromSiteInfo(SiteInfo const& aSite)
{
    GenericParameterStruct result;
    appendMember(result, "name", stringValue(aSite.name()));
    appendMember(result, "address", stringValue(aSite.address()));
    appendMember(result, "port", intValue(aSite.port()));
    appendMember(result, "username", stringValue(aSite.username()));
    // The site password stays on this node.
    appendMember(result, "password", stringValue(QString()));
    appendMember(result, "id", intValue(aSite.id()));
    return result;
}

bool GenericParameterConverter::siteInfoFromStruct(GenericParameterStruct aStruct, SiteInfo& aSite)
{
    // The chain stops at the first failure, but members read before it are already stored. Without
    // "port", for instance, the name and address are overwritten while the user name, password and
    // id are not, so a record is usable only after true. An empty password is stored as received;
    // keeping the old one is up to the caller.
    return readString(aStruct, "name", aSite.iName) &&
           readString(aStruct, "address", aSite.iAddress) &&
           readInt(aStruct, "port", aSite.iPort) &&
           readString(aStruct, "username", aSite.iUsername) &&
           readString(aStruct, "password", aSite.iPassword) && readOptionalId(aStruct, aSite.iId);
}

GenericParameterStruct GenericParameterConverter::structFromClient(Client const& aClient)
{
    GenericParameterStruct result;
    appendMember(result, "username", stringValue(aClient.Username()));
    // Neither the password nor its stored form leaves the node.
    appendMember(result, "password", stringValue(QString()));
    appendMember(result, "id", intValue(aClient.Id()));
    return result;
}

// The password goes to aPassword and not into the client, so the caller has to deal with it
// separately. The user name is set before the password and id are checked, so false can leave a
// partly changed client.
bool GenericParameterConverter::clientFromStruct(GenericParameterStruct aStruct, Client& aClient,
                                                 QString& aPassword)
{
    QString username;
    if (!readString(aStruct, "username", username))
        return false;
    aClient.SetUsername(username);
    if (!readString(aStruct, "password", aPassword))
        return false;
    // Starting from the client's present id makes the SetId() below harmless when the struct
    // carries none.
    int id = aClient.Id();
    if (!readOptionalId(aStruct, id))
        return false;
    aClient.SetId(id);
    return true;
}

GenericParameterStruct
GenericParameterConverter::structFromServerProperties(ServerProperties& aProperties)
{
    GenericParameterStruct result;
    appendMember(result, "port", intValue(aProperties.iPort));
    appendMember(result, "downloadpath", stringValue(aProperties.iDownloadPath));
    return result;
}

bool GenericParameterConverter::serverPropertiesFromStruct(GenericParameterStruct aStruct,
                                                           ServerProperties& aProperties)
{
    // As with sites, a valid port is already stored when "downloadpath" turns out to be missing,
    // so pass in a copy if the present properties must survive a failure.
    return readInt(aStruct, "port", aProperties.iPort) &&
           readString(aStruct, "downloadpath", aProperties.iDownloadPath);
}

GenericParameterStruct GenericParameterConverter::structFromFileInfo(FileInfo const& aFileInfo)
{
    GenericParameterStruct result;
    // No separator is inserted: a path "/music/" and a name "a.ogg" give "/music/a.ogg".
    appendMember(result, "path", stringValue(aFileInfo.Path() + aFileInfo.Name()));
    // The enumerator's number itself goes over the wire, so renumbering the file types would
    // change the protocol.
    appendMember(result, "type", intValue(static_cast<int>(aFileInfo.FileType())));
    // This text form ends at whole seconds, so milliseconds are lost.
    appendMember(result, "date", stringValue(aFileInfo.DateTime().toString(Qt::TextDate)));
    appendMember(result, "size", sizeValue(aFileInfo.Size()));
    return result;
}

GenericParameterStruct
GenericParameterConverter::structFromDownloadItemInterface(DownloadItemInterface const& aItem)
{
    GenericParameterStruct result;
    appendMember(result, "localpath", stringValue(aItem.LocalPath()));
    appendMember(result, "remotepath", stringValue(aItem.RemotePath()));
    appendMember(result, "size", sizeValue(aItem.TotalSize()));
    appendMember(result, "downloadedsize", sizeValue(aItem.DownloadedSize()));
    // The speed keeps its bit pattern, not its sign: 3000000000 is sent as -1294967296, and a
    // receiver gets it back by casting to an unsigned 32-bit integer. From 4294967296 upwards the
    // value wraps, so 5000000000 is read back as 705032704.
    appendMember(result, "status", intValue(aItem.Status()));
    // The protocol's int is 32 bits wide: the speed travels as its low 32 bits.
    appendMember(result, "speed",
                 intValue(static_cast<int>(static_cast<quint32>(aItem.Speed() & 0xffffffffu))));
    appendMember(result, "id", intValue(aItem.Id()));
    return result;
}

GenericParameterList GenericParameterConverter::listFromIntList(QList<int>& aList)
{
    // Order and duplicates are kept, and an empty list gives an empty parameter list.
    GenericParameterList result;
    for (int value : aList)
        result.append(intValue(value));
    return result;
}

GenericParameterList GenericParameterConverter::listFromStringList(QStringList& aList)
{
    GenericParameterList result;
    for (QString const& value : aList)
        result.append(stringValue(value));
    return result;
}

// Appends to aStringList without clearing it. When an element is refused, the strings before it
// have already been added, so the result counts only after true. An empty list succeeds and adds
// nothing.
bool GenericParameterConverter::stringlistFromList(GenericParameterList& aList,
                                                   QStringList& aStringList)
{
    for (GenericParameterPtr const& element : aList) {
        if (element.isNull() || element->Type() != KStringType) {
            qDebug() << "GenericParameterConverter::stringlistFromList: element is not a string";
            return false;
        }
        aStringList.append(*static_cast<QString const*>(element->iValue));
    }
    return true;
}
