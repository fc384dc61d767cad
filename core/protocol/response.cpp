/*
 * Starts a response with no request attached and deletes an attached one with it.
 */
#include "protocol/response.h"

#include "protocol/request.h"

Response::Response(KResponseType aType) : iRequest(nullptr), iType(aType) {}

Response::~Response()
{
    // Needs the full Request type for its virtual destructor, hence the include; null is allowed.
    delete iRequest;
}
