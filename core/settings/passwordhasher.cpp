#include "settings/passwordhasher.h"

#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

#include <openssl/crypto.h>

namespace {

// Stands in for the account of a user name that does not exist.
Client const& DecoyAccount()
{
    // Built once, by the first worker that needs it (thread-safe static).
    static const Client decoy(QStringLiteral("decoy"),
                              QString::number(QRandomGenerator::system()->generate64()), -1);
    return decoy;
}

} // namespace

PasswordHasher::PasswordHasher(QObject* aParent) : QObject(aParent)
{
    // One core stays for the server thread, however many logins arrive.
    iPool.setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
}

PasswordHasher::~PasswordHasher()
{
    iPool.waitForDone();
}

int PasswordHasher::FirstMatch(QList<Client> const& aCandidates, QString const& aPassword)
{
    if (aCandidates.isEmpty()) {
        DecoyAccount().IsPasswordEqual(aPassword);
        return -1;
    }
    for (int i = 0; i < aCandidates.size(); ++i) {
        if (aCandidates.at(i).IsPasswordEqual(aPassword))
            return i;
    }
    return -1;
}

template <typename Work> PasswordJob* PasswordHasher::Start(Work aWork)
{
    // A child, so that a job whose answer never came is deleted with the hasher.
    PasswordJob* job = new PasswordJob(this);
    iPool.start([job, aWork] {
        // The job outlives this call: only its answer deletes it, and the
        // hasher waits for the pool before its children go.
        auto answer = aWork();
        // The derivation gave this thread an OpenSSL error queue, which the
        // library frees only from a thread-exit hook; QThreadPool's wait can
        // return before that hook has run, and a process that ends then
        // leaves it allocated. Freed here, it never outlives the job.
        OPENSSL_thread_stop();
        QMetaObject::invokeMethod(
            job,
            [job, answer] {
                answer(job);
                job->deleteLater();
            },
            Qt::QueuedConnection);
    });
    return job;
}

PasswordJob* PasswordHasher::CheckPassword(QList<Client> const& aCandidates, QString const& aPassword)
{
    return Start([aCandidates, aPassword] {
        const int match = FirstMatch(aCandidates, aPassword);
        return [match](PasswordJob* aJob) { emit aJob->Checked(match); };
    });
}

PasswordJob* PasswordHasher::HashPassword(Client const& aAccount, QString const& aPassword)
{
    return Start([aAccount, aPassword] {
        Client account = aAccount;
        account.SetPassword(aPassword);
        return [account](PasswordJob* aJob) { emit aJob->Hashed(account); };
    });
}
