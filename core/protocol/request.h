#ifndef CORVANTELIX_PROTOCOL_REQUEST_H
#define CORVANTELIX_PROTOCOL_REQUEST_H

class Message;
class ResponseObserver;

enum KRequestType
{
    EDirRequest = 1,
    EFilePartRequest = 2,
    EMultipleFilePartRequest = 3,
    EFileInfoRequest = 4,
    EFileCRCRequest = 5,
    EVersionRequest = 6,
    ELoginRequest = 7
};

// Base of the peer requests, sent by the connecting side.
class Request
{
public:
    virtual ~Request();

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Writes the request as debug output.
    virtual void Print() const = 0;
    // A new message body; the caller owns it.
    virtual Message* ToMessage() const = 0;

    KRequestType iType;
    // Receives the matching response; not owned, set by the sender.
    ResponseObserver* iObserver;

protected:
    explicit Request(KRequestType aType);
};

#endif
