/*
 * Turns client records into finished XML-RPC documents in two steps. An overload of toValue()
 * builds the parameter tree for one record, and array() gathers the trees of a whole list and
 * passes them to FakeReplies::value(), which serialises them as a response. Replies made of a
 * single struct go from StructBuilder straight to value(), and a fault has its own generator call.
 * Nothing is kept between calls, so the functions can be used in any order.
 */
#include "testsupport/fakereplies.h"

#include "xmlrpc/xmlrpcgenerator.h"
#include "xmlrpcvalues.h"

using namespace XMLRPCValues;

namespace {
// An XML-RPC int has 32 bits, so a size such as 5000000000 would not fit one; as text it keeps its
// full value.
GenericParameterPtr sizeValue(quint64 aSize)
{
    return stringValue(QString::number(aSize));
}

// Members keep the order of the add() calls. A name is not looked up before it is appended, so
// adding it twice gives two members.
class StructBuilder
{
public:
    StructBuilder& add(const char* aName, const GenericParameterPtr& aValue)
    {
        iStruct.append(NamedGenericParameter(QLatin1String(aName), aValue));
        return *this;
    }
    GenericParameterPtr value() const { return structValue(iStruct); }

private:
    GenericParameterStruct iStruct;
};

GenericParameterPtr toValue(const UIDir& aEntry)
{
    return StructBuilder()
        .add("path", stringValue(aEntry.iPath))
        .add("type", intValue(aEntry.iType))
        .add("date", stringValue(aEntry.iDate))
        .add("size", sizeValue(aEntry.iFileSize))
        .value();
}

GenericParameterPtr toValue(const UIDownload& aDownload)
{
    return StructBuilder()
        .add("localpath", stringValue(aDownload.iLocalPath))
        .add("remotepath", stringValue(aDownload.iRemotePath))
        .add("size", sizeValue(aDownload.iTotalSize))
        .add("downloadedsize", sizeValue(aDownload.iDownloadedSize))
        .add("status", intValue(aDownload.iStatus))
        .add("speed", intValue(aDownload.iSpeed))
        .add("id", intValue(aDownload.iId))
        .value();
}

GenericParameterPtr toValue(const UISite& aSite)
{
    return StructBuilder()
        .add("name", stringValue(aSite.iName))
        .add("address", stringValue(aSite.iAddress))
        .add("port", intValue(aSite.iPort))
        .add("username", stringValue(aSite.iUsername))
        .add("password", stringValue(aSite.iPassword))
        .add("id", intValue(aSite.iId))
        .value();
}

GenericParameterPtr toValue(const UIUser& aUser)
{
    return StructBuilder()
        .add("username", stringValue(aUser.iUsername))
        .add("password", stringValue(aUser.iPassword))
        .add("id", intValue(aUser.iId))
        .value();
}

GenericParameterPtr toValue(const UIShare& aShare)
{
    return StructBuilder()
        .add("localpath", stringValue(aShare.iLocalPath))
        .add("id", intValue(aShare.iId))
        .value();
}

// The overloads for plain ids and texts let array() take lists of them just as it takes lists of
// records.
GenericParameterPtr toValue(int aId)
{
    return intValue(aId);
}

GenericParameterPtr toValue(const QString& aText)
{
    return stringValue(aText);
}

// The element type picks the toValue() overload, which must be declared above this template to be
// found. An empty list still gives a complete document, with an empty array in it.
template <typename Record> QByteArray array(const QList<Record>& aRecords)
{
    GenericParameterList list;
    for (const Record& record : aRecords)
        list.append(toValue(record));
    return FakeReplies::value(listValue(list));
}
} // namespace

QByteArray FakeReplies::value(const GenericParameterPtr& aResult)
{
    return XMLRPCGenerator::createResponseXML(aResult);
}

QByteArray FakeReplies::fault(int aCode, const QString& aText)
{
    return XMLRPCGenerator::createResponseFaultXML(aCode, aText);
}

QByteArray FakeReplies::code(int aCode)
{
    return value(StructBuilder().add("code", intValue(aCode)).value());
}

QByteArray FakeReplies::names(const QStringList& aNames)
{
    return array(QList<QString>(aNames));
}

QByteArray FakeReplies::dir(const QList<UIDir>& aEntries)
{
    return array(aEntries);
}

QByteArray FakeReplies::downloads(const QList<UIDownload>& aDownloads)
{
    return array(aDownloads);
}

QByteArray FakeReplies::sites(const QList<UISite>& aSites)
{
    return array(aSites);
}

QByteArray FakeReplies::users(const QList<UIUser>& aUsers)
{
    return array(aUsers);
}

QByteArray FakeReplies::shares(const QList<UIShare>& aShares)
{
    return array(aShares);
}

// The result is one struct, not an array holding one, so array() is not used here.
QByteArray FakeReplies::serverProperties(const UIServerProperties& aProperties)
{
    return value(StructBuilder()
                     .add("port", intValue(aProperties.iPort))
                     .add("downloadpath", stringValue(aProperties.iDownloadPath))
                     .value());
}

QByteArray FakeReplies::onlineSites(const QList<int>& aSiteIds)
{
    return array(aSiteIds);
}
