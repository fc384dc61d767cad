#ifndef CORVANTELIX_PROTOCOL_RESPONSE_H
#define CORVANTELIX_PROTOCOL_RESPONSE_H

class Message;
class Request;

enum KResponseType
{
    EDirResponse = 0,
    EFilePartResponse = 1,
    EFileInfoResponse = 2,
    EFileCRCResponse = 3,
    EVersionResponse = 4,
    ELoginResponse = 5
};

// Base of the peer responses, sent by the serving side.
class Response
{
public:
    // Also deletes the request it answers.
    virtual ~Response();

    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Writes the response as debug output.
    virtual void Print() const = 0;
    // A new message body; the caller owns it.
    virtual Message* ToMessage() const = 0;

    // The request this answers, once the session has matched it; owned.
    Request* iRequest;
    KResponseType iType;

protected:
    explicit Response(KResponseType aType);
};

#endif
