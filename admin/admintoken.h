#ifndef ADMINTOKEN_H
#define ADMINTOKEN_H

#include <QByteArray>
#include <QString>

// The secret that every administration request must carry as
// "Authorization: Bearer <token>".
class AdminToken
{
public:
    // 32 random bytes from the system's secure source, as 64 hex digits.
    static QByteArray generate();

    // Reads the token from the file; when the file is missing or holds only
    // white space, writes a fresh token into it (owner read and write only).
    // False, with a debug line, when the file can be neither read nor written.
    static bool loadOrCreate(QString const& aPath, QByteArray& aToken);

    // Compares in constant time, so that the answer's timing tells an
    // attacker nothing about how much of a guess was right.
    static bool matches(QByteArray const& aExpected, QByteArray const& aGiven);
};

#endif // ADMINTOKEN_H
