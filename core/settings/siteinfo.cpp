/*
 * Builds site records, with port and id at -1 when nothing is given, and compares them without
 * regard to id, username or password.
 */
#include "settings/siteinfo.h"

SiteInfo::SiteInfo() : iPort(-1), iId(-1) {}

SiteInfo::SiteInfo(QString const& aName, QString const& aAddress, QString const& aUsername,
                   QString const& aPassword, int aPort, int aId)
    : iAddress(aAddress), iName(aName), iPort(aPort), iId(aId), iUsername(aUsername),
      iPassword(aPassword)
{
}

bool SiteInfo::operator==(SiteInfo const& aOther) const
{
    return iName == aOther.iName && iAddress == aOther.iAddress && iPort == aOther.iPort;
}
