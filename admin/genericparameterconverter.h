#ifndef GENERICPARAMETERCONVERTER_H
#define GENERICPARAMETERCONVERTER_H

#include <QList>
#include <QStringList>

#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterstruct.h"

class Client;
class DownloadItemInterface;
class FileInfo;
class Share;
class SiteInfo;
struct ServerProperties;

// Turns the node's records into the administration protocol's structs and
// back. Writers never fail; readers answer false at the first required member
// that is missing, null or of another type, and the caller then drops the
// record.
//
// Replies never carry a secret: site and user structs are written with an
// empty "password". A received empty password means "keep the stored one"
// for an edit. The user reader hands the password back as it came and stores
// no form: deriving one is costly and is left to the password hasher.
class GenericParameterConverter
{
public:
    GenericParameterConverter() = default;

    static GenericParameterStruct structFromShare(Share const& aShare);
    static bool shareFromStruct(GenericParameterStruct aStruct, Share& aShare);

    static GenericParameterStruct structFromSiteInfo(SiteInfo const& aSite);
    static bool siteInfoFromStruct(GenericParameterStruct aStruct, SiteInfo& aSite);

    static GenericParameterStruct structFromClient(Client const& aClient);
    static bool clientFromStruct(GenericParameterStruct aStruct, Client& aClient,
                                 QString& aPassword);

    static GenericParameterStruct structFromServerProperties(ServerProperties& aProperties);
    static bool serverPropertiesFromStruct(GenericParameterStruct aStruct,
                                           ServerProperties& aProperties);

    static GenericParameterStruct structFromFileInfo(FileInfo const& aFileInfo);
    static GenericParameterStruct
    structFromDownloadItemInterface(DownloadItemInterface const& aItem);

    static GenericParameterList listFromIntList(QList<int>& aList);
    static GenericParameterList listFromStringList(QStringList& aList);
    static bool stringlistFromList(GenericParameterList& aList, QStringList& aStringList);
};

#endif // GENERICPARAMETERCONVERTER_H
