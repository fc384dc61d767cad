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
    qDebug().nospace() << "AuthenticationManager::AuthenticateConnection(" << aAddress.toString()
                       << ")";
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
    // An empty name would match any account stored without one.
    if (!aUsername.isEmpty()) {
        for (const Client& client : std::as_const(iClients)) {
            if (client.Username() != aUsername || !client.IsPasswordEqual(aPassword))
                continue;
            qDebug() << "AuthenticationManager: authenticated user:" << aUsername;
            if (client.HasLegacyPasswordForm())
                UpgradePasswordForm(client, aPassword);
            return true;
        }
    }
    qDebug() << "AuthenticationManager: blocked user:" << aUsername;
    return false;
}

void AuthenticationManager::UpgradePasswordForm(Client const& aClient, QString const& aPassword)
{
    // A copy: the store's update comes back through ClientUpdatedSlot and
    // replaces the entry that aClient may refer to.
    Client upgraded = aClient;
    upgraded.SetPassword(aPassword);
    qDebug() << "AuthenticationManager: storing the salted password form of user:"
             << upgraded.Username();
    iSettingsManager.UpdateClient(upgraded);
}

void AuthenticationManager::PassedConnection(QHostAddress const& aAddress)
{
    qDebug().nospace() << "Passed: " << aAddress.toString();
}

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

void AuthenticationManager::ClientUpdatedSlot(Client const& aClient)
{
    for (Client& client : iClients) {
        if (client.Id() == aClient.Id()) {
            client = aClient;
            return;
        }
    }
}
