#ifndef CORVANTELIX_RESPONSEOBSERVER_H
#define CORVANTELIX_RESPONSEOBSERVER_H

class Response;

// Receives the responses to the requests it sent through a Session. The
// receiver owns each response it is handed, and with it the attached request.
class ResponseObserver
{
public:
    virtual void ReceivedResponse(Response* aResponse) = 0;

protected:
    ~ResponseObserver() = default;
};

#endif
