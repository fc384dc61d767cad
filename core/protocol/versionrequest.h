#ifndef CORVANTELIX_PROTOCOL_VERSIONREQUEST_H
#define CORVANTELIX_PROTOCOL_VERSIONREQUEST_H

#include "protocol/request.h"

#include <QtGlobal>

// Protocol version of the sender: major, minor.
class VersionRequest : public Request
{
public:
    VersionRequest(quint16 aMajor, quint16 aMinor);
    // Reads the body; the message type has already been consumed.
    explicit VersionRequest(Message& aMessage);
    ~VersionRequest() override;

    void Print() const override;
    Message* ToMessage() const override;

    quint16 iMajor;
    quint16 iMinor;
};

#endif
