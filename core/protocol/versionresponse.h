#ifndef CORVANTELIX_PROTOCOL_VERSIONRESPONSE_H
#define CORVANTELIX_PROTOCOL_VERSIONRESPONSE_H

#include "protocol/response.h"

#include <QtGlobal>

// Protocol version of the sender: major, minor.
class VersionResponse : public Response
{
public:
    VersionResponse(quint16 aMajor, quint16 aMinor);
    // Reads the body; the message type has already been consumed.
    explicit VersionResponse(Message& aMessage);
    ~VersionResponse() override;

    void Print() const override;
    Message* ToMessage() const override;

    quint16 iMajor;
    quint16 iMinor;
};

#endif
