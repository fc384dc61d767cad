/*
 * Holds each waiting connection in three indexes that must change together: by object, by deadline
 * and, per address, by order number. The entry in iEntries stores the deadline and order from
 * which the keys of the other two are rebuilt, so changes start with a lookup there. Order numbers
 * come from one rising counter: they tell age and keep equal deadlines apart.
 */
#include "net/admissionqueue.h"

void AdmissionQueue::Add(QObject* aConnection, const QHostAddress& aFrom, qint64 aDeadline)
{
    // A connection added twice would otherwise leave its old keys behind in both maps.
    Remove(aConnection);
    const quint64 order = iNextOrder++;
    iEntries.insert(aConnection, Entry{aFrom, aDeadline, order});
    iByDeadline.emplace(Key(aDeadline, order), aConnection);
    iByAddress[aFrom].emplace(order, aConnection);
}

void AdmissionQueue::Replace(QObject* aOld, QObject* aNew)
{
    const auto found = iEntries.find(aOld);
    if (found == iEntries.end())
        return;
    Entry entry = found.value();
    entry.iHandshaken = true;
    iEntries.erase(found);
    iEntries.insert(aNew, entry);
    // The keys stay the same, so this overwrites the pointer in place and keeps deadline and age.
    iByDeadline[Key(entry.iDeadline, entry.iOrder)] = aNew;
    iByAddress[entry.iFrom][entry.iOrder] = aNew;
}

void AdmissionQueue::Touch(QObject* aConnection)
{
    const auto found = iEntries.find(aConnection);
    if (found == iEntries.end())
        return;
    Entry& entry = found.value();
    const quint64 order = iNextOrder++;
    // Only the order changes: key (500, 3) may become (500, 9), which still expires at 500.
    iByDeadline.erase(Key(entry.iDeadline, entry.iOrder));
    iByDeadline.emplace(Key(entry.iDeadline, order), aConnection);
    auto& address = iByAddress[entry.iFrom];
    address.erase(entry.iOrder);
    address.emplace(order, aConnection);
    entry.iOrder = order;
}

bool AdmissionQueue::Remove(QObject* aConnection)
{
    const auto found = iEntries.find(aConnection);
    if (found == iEntries.end())
        return false;
    Erase(found);
    return true;
}

void AdmissionQueue::Erase(QHash<QObject*, Entry>::iterator aEntry)
{
    // A copy, because erasing the entry destroys the value whose keys are needed below.
    const Entry entry = aEntry.value();
    iEntries.erase(aEntry);
    iByDeadline.erase(Key(entry.iDeadline, entry.iOrder));
    const auto address = iByAddress.find(entry.iFrom);
    if (address != iByAddress.end()) {
        address->erase(entry.iOrder);
        // OldestFrom and Crowdedest read the first element of a group unchecked, so no empty group
        // may stay.
        if (address->empty())
            iByAddress.erase(address);
    }
}

int AdmissionQueue::CountFrom(const QHostAddress& aFrom) const
{
    const auto address = iByAddress.constFind(aFrom);
    return address == iByAddress.constEnd() ? 0 : int(address->size());
}

qint64 AdmissionQueue::NextDeadline() const
{
    return iByDeadline.empty() ? -1 : iByDeadline.begin()->first.first;
}

QObject* AdmissionQueue::TakeExpired(qint64 aNow)
{
    // With aNow at 500, a deadline of 500 is taken and 501 stays.
    if (iByDeadline.empty() || iByDeadline.begin()->first.first > aNow)
        return nullptr;
    QObject* connection = iByDeadline.begin()->second;
    Erase(iEntries.find(connection));
    return connection;
}

QObject* AdmissionQueue::OldestFrom(const QHostAddress& aFrom) const
{
    const auto address = iByAddress.constFind(aFrom);
    return address == iByAddress.constEnd() ? nullptr : address->begin()->second;
}

QHostAddress AdmissionQueue::Crowdedest() const
{
    QHostAddress most;
    size_t mostCount = 0;
    bool mostHandshaken = true;
    quint64 mostOldest = 0;
    for (auto address = iByAddress.constBegin(); address != iByAddress.constEnd(); ++address) {
        const size_t count = address->size();
        const quint64 oldest = address->begin()->first;
        const bool handshaken = iEntries.value(address->begin()->second).iHandshaken;
        // With three connections each, an address whose oldest is still handshaking beats one
        // whose oldest is done; if equal there too, the lower order wins.
        const bool before = count != mostCount ? count > mostCount
                            : handshaken != mostHandshaken ? !handshaken
                                                           : oldest < mostOldest;
        if (before) {
            most = address.key();
            mostCount = count;
            mostHandshaken = handshaken;
            mostOldest = oldest;
        }
    }
    return most;
}
