/*
 * Sets a request's type and starts it without an observer.
 */
#include "protocol/request.h"

Request::Request(KRequestType aType) : iType(aType), iObserver(nullptr) {}

Request::~Request() = default;
