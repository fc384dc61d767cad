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

signals:
    // The peer has shown that it speaks the protocol and may stay (a login
    // accepted, a request's header read); until then the server limits how
    // long the connection may take.
    void Admitted();
};
