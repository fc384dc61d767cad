#ifndef URLCATCHER_H
#define URLCATCHER_H

#include <QList>
#include <QObject>
#include <QUrl>

// Catches every https and http address handed to QDesktopServices::openUrl
// while it lives, so that no test starts a real browser and each can see what
// would have been opened.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher();
    ~UrlCatcher() override;

    QList<QUrl> iUrls;

public slots:
    void openUrl(const QUrl& aUrl);
};

#endif // URLCATCHER_H
