#include "testsupport/handlerprobe.h"

#include <QTest>

#include "testsupport/adminxml.h"
#include "xmlrpchandler.h"

HandlerProbe::HandlerProbe(ServerController& aController)
    : iHandler(std::make_unique<XMLRPCHandler>(aController))
{
    connect(iHandler.get(), &XMLRPCInterface::reply, this, [this](QByteArray aReply) {
        iReplies.append(AdminXml::replyText(aReply));
        emit replied(iReplies.last());
    });
}

HandlerProbe::~HandlerProbe() = default;

void HandlerProbe::post(QByteArray const& aDocument)
{
    iHandler->postRequest(aDocument);
}

QString HandlerProbe::ask(QByteArray const& aDocument, int aTimeoutMs)
{
    // The reply is found by position: with 2 stored, it is the one at index 2. If an earlier
    // post() is still unanswered, that reply is returned instead.
    int const before = iReplies.count();
    post(aDocument);
    if (!waitForReplies(before + 1, aTimeoutMs))
        return QStringLiteral("no reply");
    return iReplies.at(before);
}

bool HandlerProbe::waitForReplies(int aCount, int aTimeoutMs)
{
    return QTest::qWaitFor([&] { return iReplies.count() >= aCount; }, aTimeoutMs);
}

void HandlerProbe::drop()
{
    // Collected replies stay readable, but post() and ask() need a handler and must not follow.
    iHandler.reset();
}
