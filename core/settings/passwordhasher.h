#ifndef PASSWORDHASHER_H
#define PASSWORDHASHER_H

#include "settings/client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

// One password derivation running on the hasher's pool. It answers exactly
// once, from the event loop of the thread that asked, and then deletes itself;
// whoever waits connects to its signal and never deletes it.
class PasswordJob : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // From CheckPassword: the index of the first candidate whose stored form
    // matches the password, -1 when none does.
    void Checked(int aMatch);
    // From HashPassword: the account given, now holding the stored form of
    // the password.
    void Hashed(Client aAccount);
};

// A stored password form takes 100000 PBKDF2 iterations (tens of milliseconds
// of CPU) to derive. On the server thread every login, new account or form
// upgrade would stall every connection of the node for that long, so the
// derivations run on a pool of worker threads and their results come back as
// queued signals.
class PasswordHasher : public QObject
{
    Q_OBJECT

public:
    explicit PasswordHasher(QObject* aParent = nullptr);
    // Waits for the derivations still running; their answers are dropped.
    ~PasswordHasher() override;

    PasswordJob* CheckPassword(QList<Client> const& aCandidates, QString const& aPassword);
    PasswordJob* HashPassword(Client const& aAccount, QString const& aPassword);

    // What a check runs, on any thread. Without a candidate it still derives
    // once, against a form of the same cost, so that the time a login takes
    // does not tell whether its user name exists.
    static int FirstMatch(QList<Client> const& aCandidates, QString const& aPassword);

private:
    template <typename Work> PasswordJob* Start(Work aWork);

    QThreadPool iPool;
};

#endif // PASSWORDHASHER_H
