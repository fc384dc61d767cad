#ifndef SITEINFO_H
#define SITEINFO_H

#include <QMetaType>
#include <QString>

// One remote site this node connects to. The members are public because the
// administration records fill a fresh record directly; there are no setters.
class SiteInfo
{
public:
    SiteInfo();
    SiteInfo(QString const& aName, QString const& aAddress, QString const& aUsername,
             QString const& aPassword, int aPort, int aId);

    QString const& address() const { return iAddress; }
    QString const& name() const { return iName; }
    int port() const { return iPort; }
    int id() const { return iId; }
    QString const& username() const { return iUsername; }
    QString const& password() const { return iPassword; }
    bool hasId() const { return iId != -1; }

    // Two records name the same site when name, address and port agree.
    bool operator==(SiteInfo const& aOther) const;

    QString iAddress;
    // Also the site's folder name in the virtual tree.
    QString iName;
    int iPort;
    // Valid for the current run only; -1 when none has been assigned.
    int iId;
    QString iUsername;
    // Sent to the peer at login, so kept as entered.
    QString iPassword;
};

Q_DECLARE_METATYPE(SiteInfo)

#endif // SITEINFO_H
