#ifndef CORVANTELIX_REQUESTANDOBSERVER_H
#define CORVANTELIX_REQUESTANDOBSERVER_H

#include <QString>

class Request;
class Session;
class VirtualFilesystemObserver;

// One listing that waits for a site's answer, or for its browsing session to
// connect so that it can be asked.
struct RequestAndObserver
{
    // Recognises the response; never dereferenced, as the session owns the
    // request until the response does. Null while the listing waits for its
    // session to connect.
    Request* iRequest = nullptr;
    VirtualFilesystemObserver* iObserver = nullptr;
    QString iSiteName;
    // As passed to Dir; the answer carries it.
    QString iPath;
    // The path asked of the site.
    QString iSitePath;
    // The session the request went out on, so that its loss answers exactly
    // its own listings, also after the site's entry has moved to a new session.
    Session* iSession = nullptr;
};

#endif
