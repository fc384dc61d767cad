#ifndef CORVANTELIX_SESSIONSETTINGSPROVIDER_H
#define CORVANTELIX_SESSIONSETTINGSPROVIDER_H

#include <QString>

// Where an outgoing Session connects to and whom it logs in as.
class SessionSettingsProvider
{
public:
    virtual QString SessionAddress() = 0;
    virtual int SessionPort() = 0;
    virtual QString SessionUser() = 0;
    // As the user entered it; it travels in the login request unchanged.
    virtual QString SessionPassword() = 0;

protected:
    ~SessionSettingsProvider() = default;
};

#endif
