#ifndef CORVANTELIX_PROTOCOL_DIRREQUEST_H
#define CORVANTELIX_PROTOCOL_DIRREQUEST_H

#include "protocol/request.h"

#include <QString>

// Asks for the listing of a public folder.
class DirRequest : public Request
{
public:
    explicit DirRequest(const QString& aDir);
    // Reads the body; the message type has already been consumed.
    explicit DirRequest(Message& aMessage);
    ~DirRequest() override;

    void Print() const override;
    Message* ToMessage() const override;

    QString iDir;
};

#endif
