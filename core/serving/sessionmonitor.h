#ifndef CORVANTELIX_SESSIONMONITOR_H
#define CORVANTELIX_SESSIONMONITOR_H

#include "net/serversessionbase.h"
#include "serving/kactiontype.h"

#include <QString>

// The read-only view of one peer session that the peer server lists.
class SessionMonitor : public ServerSessionBase
{
    Q_OBJECT

public:
    using ServerSessionBase::ServerSessionBase;

    virtual QString User() const = 0;
    virtual QString Ip() const = 0;
    // A KActionType value.
    virtual int LastActionType() const = 0;
    virtual QString LastActionResource() const = 0;
    // Bytes per second.
    virtual int Speed() const = 0;

signals:
    void Changed();
};

#endif
