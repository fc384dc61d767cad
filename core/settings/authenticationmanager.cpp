/*
 * Decides which addresses may connect and which user logins are accepted, working from a list of
 * accounts filled from the settings manager at construction and then kept current by its signals.
 * A login first gathers the accounts with the given name. The password hasher then returns the
 * index of the one whose password matches, either at once or through a job, and both ways end in
 * the same final check. A successful login on an account with a legacy password form also starts a
 * job that derives a new form, which is stored through the settings manager.
 */
#include "settings/authenticationmanager.h"

#include "settings/settingsmanager.h"

#include <QDebug>
#include <QHostAddress>

AuthenticationManager::AuthenticationManager(SettingsManager& aSettingsManager)
    : iSettingsManager(aSettingsManager)
{
    qDebug() << "AuthenticationManager::AuthenticationManager()";
    connect(this, &AuthenticationManager::Passed, this, &AuthenticationManager::PassedConnection);
    connect(this, &AuthenticationManager::Blocked, this, &AuthenticationManager::BlockedConnection);
    connect(&aSettingsManager, &SettingsManager::ClientAdded, this,
            &AuthenticationManager::ClientAddedSlot);
    connect(&aSettingsManager, &SettingsManager::ClientRemoved, this,
            &AuthenticationManager::ClientRemovedSlot);
    connect(&aSettingsManager, &SettingsManager::ClientUpdated, this,
            &AuthenticationManager::ClientUpdatedSlot);
    iClients = aSettingsManager.Clients();
}

bool AuthenticationManager::AuthenticateConnection(QHostAddress const& aAddress)
{
    // Passed connections are counted and summed up by the listening server;
    // a line here for each would write per connection what it sums up.
    const QString address = aAddress.toString();
    bool passed = true;
    if (!iAllowedAddresses.isEmpty())
        passed = iAllowedAddresses.contains(address);
    else if (iBlockedAddresses.contains(address))
        passed = false;

    if (passed)
        emit Passed(aAddress);
    else
        emit Blocked(aAddress);
    return passed;
}

bool AuthenticationManager::AuthenticateUser(QString const& aUsername, QString const& aPassword)
{
    const QList<Client> candidates = Candidates(aUsername);
    return LoginChecked(aUsername, candidates, PasswordHasher::FirstMatch(candidates, aPassword),
                        aPassword);
}

void AuthenticationManager::AuthenticateUserLater(QString const& aUsername,
                                                  QString const& aPassword, QObject* aReceiver,
                                                  std::function<void(bool)> aDone)
{
    // The accounts as they are now: a change meanwhile counts from the next login.
    const QList<Client> candidates = Candidates(aUsername);
    PasswordJob* job = iPasswordHasher.CheckPassword(candidates, aPassword);
    // The job answers with an index, so the lambda keeps its own copy of the candidates; iClients
    // may have changed by then, and the index would point at another account. With aReceiver as
    // context, Qt drops the connection when that object is destroyed.
    connect(job, &PasswordJob::Checked, aReceiver,
            [this, aUsername, aPassword, candidates, aDone](int aMatch) {
                aDone(LoginChecked(aUsername, candidates, aMatch, aPassword));
            });
}

PasswordHasher& AuthenticationManager::Hasher()
{
    return iPasswordHasher;
}

QList<Client> AuthenticationManager::Candidates(QString const& aUsername) const
{
    QList<Client> candidates;
    // An empty name would match any account stored without one.
    if (aUsername.isEmpty())
        return candidates;
    for (const Client& client : iClients) {
        if (client.Username() == aUsername)
            candidates.append(client);
    }
    return candidates;
}

bool AuthenticationManager::LoginChecked(QString const& aUsername,
                                         QList<Client> const& aCandidates, int aMatch,
                                         QString const& aPassword)
{
    // With two candidates only 0 and 1 are accepted. An unknown or empty user name gives an empty
    // list, so every index is refused.
    if (aMatch < 0 || aMatch >= aCandidates.size()) {
        qDebug() << "AuthenticationManager: blocked user:" << aUsername;
        return false;
    }
    qDebug() << "AuthenticationManager: authenticated user:" << aUsername;
    // Only here is the plain password known to be the right one, which deriving a new form needs.
    // The login result does not wait for that job.
    if (aCandidates.at(aMatch).HasLegacyPasswordForm())
        UpgradePasswordForm(aCandidates.at(aMatch), aPassword);
    return true;
}

void AuthenticationManager::UpgradePasswordForm(Client const& aClient, QString const& aPassword)
{
    qDebug() << "AuthenticationManager: storing the salted password form of user:"
             << aClient.Username();
    PasswordJob* job = iPasswordHasher.HashPassword(aClient, aPassword);
    connect(job, &PasswordJob::Hashed, this,
            [this, aClient](Client const& aUpgraded) { StoreUpgradedForm(aClient, aUpgraded); });
}

void AuthenticationManager::StoreUpgradedForm(Client const& aLegacy, Client const& aUpgraded)
{
    // The account may have been edited while the form was derived; an edit
    // wins over the upgrade of the password it replaced.
    for (const Client& client : std::as_const(iClients)) {
        // Comparing the id alone would let an old password overwrite a new one: if it was changed
        // while the job ran, Password() differs and nothing is stored.
        if (client.Id() == aLegacy.Id() && client.Username() == aLegacy.Username() &&
            client.Password() == aLegacy.Password()) {
            iSettingsManager.UpdateClient(aUpgraded);
            return;
        }
    }
    qDebug() << "AuthenticationManager: account" << aLegacy.Username()
             << "changed meanwhile, its upgraded password form is dropped";
}

void AuthenticationManager::PassedConnection(QHostAddress const&) {}

void AuthenticationManager::BlockedConnection(QHostAddress const& aAddress)
{
    qDebug().nospace() << "Blocked: " << aAddress.toString();
}

void AuthenticationManager::ClientAddedSlot(Client const& aClient)
{
    iClients.append(aClient);
}

void AuthenticationManager::ClientRemovedSlot(quint32 aId)
{
    for (int i = 0; i < iClients.size(); ++i) {
        if (quint32(iClients.at(i).Id()) == aId) {
            iClients.removeAt(i);
            return;
        }
    }
}

// Replaces the account in place, so the order of candidates sharing a name stays the same. An
// unknown id is ignored, not added.
void AuthenticationManager::ClientUpdatedSlot(Client const& aClient)
{
    for (Client& client : iClients) {
        if (client.Id() == aClient.Id()) {
            client = aClient;
            return;
        }
    }
}
