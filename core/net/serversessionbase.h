#pragma once

#include <QObject>

// Common base of every session a listening server owns, so that one server
// can hold sessions of any kind. A subclass owns its socket and has a signal
// Disconnected(), emitted once when its connection is gone.
class ServerSessionBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};
