#ifndef AUTHENTICATIONMANAGER_H
#define AUTHENTICATIONMANAGER_H

#include "serving/sessionauthenticator.h"
#include "settings/client.h"
#include "settings/passwordhasher.h"

#include <QList>
#include <QObject>
#include <QStringList>

class QHostAddress;
class SettingsManager;

// Decides whether a peer address may connect and whether a login belongs to
// an account. Keeps its own copy of the accounts in step with the settings
// store's signals, and asks the store to rewrite an account whose stored
// password form is of the older kind once a login has proven the password.
// Password derivations run on its hasher's worker threads.
class AuthenticationManager : public QObject, public SessionAuthenticator
{
    Q_OBJECT

public:
    explicit AuthenticationManager(SettingsManager& aSettingsManager);

    bool AuthenticateConnection(QHostAddress const& aAddress);
    // Checks on the calling thread; sessions use AuthenticateUserLater.
    bool AuthenticateUser(QString const& aUsername, QString const& aPassword);
    void AuthenticateUserLater(QString const& aUsername, QString const& aPassword,
                               QObject* aReceiver, std::function<void(bool)> aDone) override;
    // The pool that derives this node's password forms.
    PasswordHasher& Hasher();

signals:
    void Passed(QHostAddress const& aAddress);
    void Blocked(QHostAddress const& aAddress);

private slots:
    void PassedConnection(QHostAddress const& aAddress);
    void BlockedConnection(QHostAddress const& aAddress);
    void ClientAddedSlot(Client const& aClient);
    void ClientRemovedSlot(quint32 aId);
    void ClientUpdatedSlot(Client const& aClient);

private:
    // The accounts that carry the user name, in list order.
    QList<Client> Candidates(QString const& aUsername) const;
    bool LoginChecked(QString const& aUsername, QList<Client> const& aCandidates, int aMatch,
                      QString const& aPassword);
    void UpgradePasswordForm(Client const& aClient, QString const& aPassword);
    void StoreUpgradedForm(Client const& aLegacy, Client const& aUpgraded);

    QList<Client> iClients;
    QStringList iBlockedAddresses;
    // When not empty, only these addresses are let in.
    QStringList iAllowedAddresses;
    SettingsManager& iSettingsManager;
    PasswordHasher iPasswordHasher;
};

#endif // AUTHENTICATIONMANAGER_H
