#pragma once

#include <QHash>
#include <QHostAddress>

#include <map>
#include <utility>

class QObject;

// The connections of a listening server that are not admitted yet (accepted,
// handshake running, or a session that has not logged in), each with its
// deadline, ordered by deadline and grouped by peer address. Adding,
// removing and taking the earliest cost the same with ten connections or a
// hundred thousand, so that one timer over the earliest deadline serves them
// all. Among the connections of one address, the oldest is the one that was
// accepted, or whose handshake last went on, longest ago: strangers that
// stay silent grow old while a newcomer's handshake keeps it young.
class AdmissionQueue
{
public:
    void Add(QObject* aConnection, const QHostAddress& aFrom, qint64 aDeadline);
    // The connection goes on as another object (a socket became a session:
    // its handshake is done), with its deadline and its place.
    void Replace(QObject* aOld, QObject* aNew);
    // The connection's handshake went on: from now on it is the newest.
    void Touch(QObject* aConnection);
    bool Remove(QObject* aConnection);
    bool Contains(QObject* aConnection) const { return iEntries.contains(aConnection); }
    int Size() const { return int(iEntries.size()); }
    int CountFrom(const QHostAddress& aFrom) const;
    // The earliest deadline, or -1 when the queue is empty.
    qint64 NextDeadline() const;
    // Removes and returns the connection with the earliest deadline when that
    // deadline is not after aNow; null otherwise.
    QObject* TakeExpired(qint64 aNow);
    QObject* OldestFrom(const QHostAddress& aFrom) const;
    // The address that holds the most connections; null address when the
    // queue is empty. Of addresses that hold as many, one whose oldest
    // connection has not finished its handshake goes first (strangers that
    // stop half way hold one each from many addresses, a newcomer's soon
    // waits for its login), then the one whose oldest connection is oldest.
    QHostAddress Crowdedest() const;

private:
    struct Entry
    {
        QHostAddress iFrom;
        qint64 iDeadline;
        quint64 iOrder;
        bool iHandshaken = false;
    };
    using Key = std::pair<qint64, quint64>;

    void Erase(QHash<QObject*, Entry>::iterator aEntry);

    QHash<QObject*, Entry> iEntries;
    std::map<Key, QObject*> iByDeadline;
    // Per address, its connections in the order they were accepted.
    QHash<QHostAddress, std::map<quint64, QObject*>> iByAddress;
    quint64 iNextOrder = 0;
};
