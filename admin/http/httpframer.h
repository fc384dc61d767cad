#ifndef HTTPFRAMER_H
#define HTTPFRAMER_H

#include <QByteArray>
#include <QList>

#include "protocol/buffer.h"

// The byte-level HTTP framing of one administration connection, apart from
// any socket: received bytes go in, complete message bodies come out in order,
// whatever way the stream was split. Only "Content-Length" (and, for the
// server, "Authorization") is read from a header; header names are matched
// whole and case-insensitively.
//
// A header that cannot be trusted refuses the connection: from then on no
// body is delivered and received bytes are dropped. The owner answers the
// refusal (400 or 413) and closes.
class HTTPFramer
{
public:
    enum TRole
    {
        EServerRole, // reads requests
        EClientRole  // reads replies
    };

    enum TRefusal
    {
        ENotRefused = 0,
        EBadRequest = 400,
        EUnauthorized = 401,
        EPayloadTooLarge = 413
    };

    // The header block, blank line included.
    static constexpr int KMaxHeaderSize = 8 * 1024;
    // Requests carry small documents; replies may carry long listings.
    static constexpr qint64 KMaxRequestBodySize = 1024 * 1024;
    static constexpr qint64 KMaxReplyBodySize = 64 * 1024 * 1024;

    explicit HTTPFramer(TRole aRole);
    ~HTTPFramer();

    HTTPFramer(const HTTPFramer&) = delete;
    HTTPFramer& operator=(const HTTPFramer&) = delete;

    // Takes received bytes and frames every message they complete; returns the
    // number of bodies completed by these bytes.
    int appendData(const char* aData, qint64 aLength);

    TRole role() const;
    TRefusal refusal() const;
    // The role's limit unless set otherwise.
    qint64 maxBodySize() const;
    void setMaxBodySize(qint64 aMaxBodySize);

    // Server role: a header without this bearer token is refused with 401 as
    // soon as it is complete, before any of its body is waited for.
    void requireBearerToken(const QByteArray& aToken);
    // Headers read and let through so far.
    int headersAccepted() const;
    // Client role: the status of a reply whose status line said anything but
    // 200 (which refuses the connection); 0 otherwise.
    int replyStatus() const;

    // Ends framing for good, dropping the bodies not yet taken: for a header
    // found wrong here, or a request its owner refuses.
    void refuse(TRefusal aRefusal, const char* aReason);

    int numberOfMessagesAvailable() const;
    // The oldest complete body, positioned at 0, now owned by the caller; null
    // when none waits. aBearerToken, when given, receives the token of that
    // message's "Authorization: Bearer" header (empty when it had none).
    Buffer* takeFirstMessage(QByteArray* aBearerToken = nullptr);

    // Headers as this system writes them.
    static QByteArray requestHeader(qint64 aBodyLength, const QByteArray& aBearerToken);
    static QByteArray responseHeader(qint64 aBodyLength);
    // Status line and an empty body for a refused request.
    static QByteArray refusalResponse(int aStatus);
    // Whether a token can travel in a header line unchanged.
    static bool isValidBearerToken(const QByteArray& aToken);

private:
    enum TState
    {
        EReadingHeader,
        EReadingBody,
        ERefused
    };

    struct Message
    {
        Buffer* iBody;
        QByteArray iBearerToken;
    };

    bool extractMessage();
    bool findHeader();
    bool readHeader(const QByteArray& aHeader);
    TRefusal readContentLength(const QByteArray& aValue, qint64& aLength) const;

    TRole iRole;
    qint64 iMaxBodySize;
    TState iState;
    TRefusal iRefusal;
    Buffer iReadBuffer;
    // Where the search for the blank line resumes, so that a header arriving
    // byte by byte is not searched from its start again each time.
    qint64 iHeaderSearchFrom;
    qint64 iHeaderSize;
    qint64 iContentLength;
    QByteArray iBearerToken;
    QList<Message> iMessages;
    bool iTokenRequired;
    QByteArray iRequiredToken;
    int iHeadersAccepted;
    int iReplyStatus;
};

#endif // HTTPFRAMER_H
