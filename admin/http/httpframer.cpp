#include "http/httpframer.h"

#include <QDebug>

#include "admintoken.h"

namespace {

const QByteArray KHeaderEnd = QByteArrayLiteral("\r\n\r\n");
const QByteArray KLineEnd = QByteArrayLiteral("\r\n");

bool isTokenChar(char aChar)
{
    // RFC 7230 tchar: what a header name may consist of.
    static const QByteArray KSymbols = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') ||
           (aChar >= '0' && aChar <= '9') || KSymbols.contains(aChar);
}

// A space is no token character, so both a folded continuation line and "Content-Length : 5" are
// refused, leaving no room for two readings of one header.
bool isFieldName(const QByteArray& aName)
{
    if (aName.isEmpty())
        return false;
    for (char c : aName) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Optional white space around a field value is spaces and tabs only.
QByteArray trimmedValue(const QByteArray& aValue)
{
    qsizetype start = 0;
    qsizetype end = aValue.size();
    while (start < end && (aValue.at(start) == ' ' || aValue.at(start) == '\t'))
        ++start;
    while (end > start && (aValue.at(end - 1) == ' ' || aValue.at(end - 1) == '\t'))
        --end;
    return aValue.mid(start, end - start);
}

} // namespace

HTTPFramer::HTTPFramer(TRole aRole)
    : iRole(aRole), iMaxBodySize(aRole == EServerRole ? KMaxRequestBodySize : KMaxReplyBodySize),
      iState(EReadingHeader), iRefusal(ENotRefused), iHeaderSearchFrom(0),
      iHeaderSize(0), iContentLength(-1), iTokenRequired(false), iHeadersAccepted(0), iReplyStatus(0)
{
}

// Applies to headers completed after the call, so call it before the first data arrives. An empty
// token does not switch the check off: AdminToken::matches() rejects an empty expected token, and
// every request is then refused.
void HTTPFramer::requireBearerToken(const QByteArray& aToken)
{
    iTokenRequired = true;
    iRequiredToken = aToken;
}

int HTTPFramer::headersAccepted() const
{
    return iHeadersAccepted;
}

int HTTPFramer::replyStatus() const
{
    return iReplyStatus;
}

// Frees only the bodies still waiting; one handed out by takeFirstMessage() belongs to whoever
// took it.
HTTPFramer::~HTTPFramer()
{
    for (const Message& message : iMessages)
        delete message.iBody;
}

HTTPFramer::TRole HTTPFramer::role() const
{
    return iRole;
}

HTTPFramer::TRefusal HTTPFramer::refusal() const
{
    return iRefusal;
}

qint64 HTTPFramer::maxBodySize() const
{
    return iMaxBodySize;
}

void HTTPFramer::setMaxBodySize(qint64 aMaxBodySize)
{
    iMaxBodySize = aMaxBodySize;
}

int HTTPFramer::numberOfMessagesAvailable() const
{
    return iMessages.count();
}

Buffer* HTTPFramer::takeFirstMessage(QByteArray* aBearerToken)
{
    if (iMessages.isEmpty())
        return nullptr;
    const Message message = iMessages.takeFirst();
    if (aBearerToken)
        *aBearerToken = message.iBearerToken;
    return message.iBody;
}

int HTTPFramer::appendData(const char* aData, qint64 aLength)
{
    if (iState == ERefused || aLength <= 0)
        return 0;
    iReadBuffer.AppendRaw(aData, quint64(aLength));
    int completed = 0;
    // One read may hold several pipelined messages, or just a piece of one, so this loop can run
    // any number of times, including none.
    while (extractMessage())
        ++completed;
    // If the second of two messages is refused, the first one's body is deleted with it, so
    // reporting 1 would announce a message that no longer exists.
    return iState == ERefused ? 0 : completed;
}

bool HTTPFramer::extractMessage()
{
    switch (iState) {
    case EReadingHeader:
        if (!findHeader())
            return false;
        iState = EReadingBody;
        [[fallthrough]];
    case EReadingBody: {
        // While the body is incomplete no new header search is made, so body
        // bytes that hold a blank line are never taken for a header.
        if (iReadBuffer.Size() < iHeaderSize + iContentLength)
            return false;
        Buffer* body = new Buffer;
        body->AppendRaw(iReadBuffer.ByteArray().constData() + iHeaderSize, quint64(iContentLength));
        body->SetReadWritePosition(0);
        iReadBuffer.RemoveFromBeginning(iHeaderSize + iContentLength);
        iMessages.append(Message{body, iBearerToken});
        // The per-message state is reset together: a search offset or token left over would be
        // applied to the next header.
        iState = EReadingHeader;
        iHeaderSearchFrom = 0;
        iHeaderSize = 0;
        iContentLength = -1;
        iBearerToken.clear();
        return true;
    }
    case ERefused:
        return false;
    }
    return false;
}

// Looks for the end of the header block within its size limit; reads the
// header once it is complete.
bool HTTPFramer::findHeader()
{
    const QByteArray& data = iReadBuffer.ByteArray();
    // The blank line must end within the first KMaxHeaderSize bytes. Body bytes behind a complete
    // header do not count, so a long buffer alone is no reason to refuse.
    const qint64 searchable = qMin<qint64>(data.size(), KMaxHeaderSize);
    const qsizetype end =
        QByteArrayView(data.constData(), searchable).indexOf(KHeaderEnd, iHeaderSearchFrom);
    if (end < 0) {
        if (data.size() >= KMaxHeaderSize) {
            refuse(EBadRequest, "header block larger than 8 KiB");
            return false;
        }
        // The next search starts three bytes before the end, because the four-byte end mark may be
        // split between reads. After 100 bytes without a match it resumes at 97, and so finds
        // "\r\n\r" at 97 to 99 followed by "\n". Resuming there also avoids scanning the whole
        // header again for each small read.
        iHeaderSearchFrom = qMax<qint64>(0, searchable - (KHeaderEnd.size() - 1));
        return false;
    }
    iHeaderSize = end + KHeaderEnd.size();
    return readHeader(data.left(iHeaderSize));
}

bool HTTPFramer::readHeader(const QByteArray& aHeader)
{
    QList<QByteArray> lines;
    const QByteArray text = aHeader.left(aHeader.size() - KHeaderEnd.size());
    for (qsizetype from = 0;;) {
        const qsizetype lineEnd = text.indexOf(KLineEnd, from);
        lines.append(text.mid(from, lineEnd < 0 ? -1 : lineEnd - from));
        if (lineEnd < 0)
            break;
        from = lineEnd + KLineEnd.size();
    }

    // A server that refused the request (a wrong token gets 401) says so in
    // its status line; what such a reply carries is no answer. Any other
    // start line, and every header but these two, are written for form's
    // sake only.
    if (iRole == EClientRole) {
        const QList<QByteArray> parts = lines.first().split(' ');
        bool isNumber = false;
        const int status = parts.size() >= 2 ? parts.at(1).toInt(&isNumber) : 0;
        if (parts.first().startsWith("HTTP/") && isNumber && status != 200) {
            iReplyStatus = status;
            refuse(EBadRequest, "the server refused the request");
            return false;
        }
    }
    bool lengthSeen = false;
    bool authorizationSeen = false;
    qint64 contentLength = -1;
    QByteArray bearerToken;
    for (int i = 1; i < lines.count(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (colon < 0 || !isFieldName(name) || line.contains('\r') || line.contains('\n') ||
            line.contains('\0')) {
            refuse(EBadRequest, "malformed header line");
            return false;
        }
        const QByteArray value = trimmedValue(line.mid(colon + 1));

        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            if (lengthSeen) {
                refuse(EBadRequest, "Content-Length given twice");
                return false;
            }
            lengthSeen = true;
            const TRefusal refusal = readContentLength(value, contentLength);
            if (refusal != ENotRefused) {
                refuse(refusal, refusal == EPayloadTooLarge
                                    ? "body larger than the limit"
                                    : "Content-Length is not a decimal number");
                return false;
            }
        } else if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
            if (authorizationSeen) {
                refuse(EBadRequest, "Authorization given twice");
                return false;
            }
            authorizationSeen = true;
            const qsizetype space = value.indexOf(' ');
            if (space > 0 && value.left(space).compare("Bearer", Qt::CaseInsensitive) == 0)
                bearerToken = trimmedValue(value.mid(space + 1));
        }
    }

    if (!lengthSeen) {
        refuse(EBadRequest, "no Content-Length");
        return false;
    }
    // Compared in constant time; a body announced by a stranger is never
    // waited for.
    if (iTokenRequired && !AdminToken::matches(iRequiredToken, bearerToken)) {
        refuse(EUnauthorized, "request not authorized");
        return false;
    }
    ++iHeadersAccepted;
    iContentLength = contentLength;
    iBearerToken = bearerToken;
    return true;
}

HTTPFramer::TRefusal HTTPFramer::readContentLength(const QByteArray& aValue, qint64& aLength) const
{
    if (aValue.isEmpty())
        return EBadRequest;
    for (char c : aValue) {
        if (c < '0' || c > '9')
            return EBadRequest;
    }
    // Leading zeros are skipped but the last digit is kept: "000123" becomes 123 and "000" becomes
    // 0. At most 12 digits then reach toLongLong(), up to 999999999999, which fits in 64 bits.
    qsizetype firstDigit = 0;
    while (firstDigit < aValue.size() - 1 && aValue.at(firstDigit) == '0')
        ++firstDigit;
    // More digits than any limit has would overflow the conversion.
    if (aValue.size() - firstDigit > 12)
        return EPayloadTooLarge;
    aLength = aValue.mid(firstDigit).toLongLong();
    return aLength > maxBodySize() ? EPayloadTooLarge : ENotRefused;
}

void HTTPFramer::refuse(TRefusal aRefusal, const char* aReason)
{
    // The first refusal stands; later calls change neither the status nor the state.
    if (iState == ERefused)
        return;
    qDebug() << "HTTPFramer: message refused with" << int(aRefusal) << "-" << aReason;
    iState = ERefused;
    iRefusal = aRefusal;
    iReadBuffer.Reset();
    // Nothing may be answered after the refusal, so bodies still waiting go too.
    for (const Message& message : iMessages)
        delete message.iBody;
    iMessages.clear();
}

// aBearerToken is inserted unchecked, so the caller must have passed it through
// isValidBearerToken(). An empty token leaves the Authorization line out.
QByteArray HTTPFramer::requestHeader(qint64 aBodyLength, const QByteArray& aBearerToken)
{
    QByteArray header = "POST / HTTP/1.0\r\nUser-Agent: Corvantelix\r\nHost: localhost\r\n"
                        "Content-Type: text/xml\r\nContent-Length: " +
                        QByteArray::number(aBodyLength) + KLineEnd;
    if (!aBearerToken.isEmpty())
        header += "Authorization: Bearer " + aBearerToken + KLineEnd;
    return header + KLineEnd;
}

QByteArray HTTPFramer::responseHeader(qint64 aBodyLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           QByteArray::number(aBodyLength) + KHeaderEnd;
}

QByteArray HTTPFramer::refusalResponse(int aStatus)
{
    QByteArray reason;
    switch (aStatus) {
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    // An unlisted status keeps its number and gets only the general reason text.
    default:
        reason = "Error";
        break;
    }
    return "HTTP/1.1 " + QByteArray::number(aStatus) + ' ' + reason +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool HTTPFramer::isValidBearerToken(const QByteArray& aToken)
{
    // RFC 6750 b64token: cannot break out of its header line.
    static const QByteArray KSymbols = QByteArrayLiteral("-._~+/");
    qsizetype i = 0;
    for (; i < aToken.size(); ++i) {
        const char c = aToken.at(i);
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !KSymbols.contains(c))
            break;
    }
    // Needs at least one character before any '=' padding: "abc==" passes, while "", "==" and
    // "a=b" fail, the last because text follows the padding.
    if (i == 0)
        return false;
    while (i < aToken.size() && aToken.at(i) == '=')
        ++i;
    return i == aToken.size();
}
