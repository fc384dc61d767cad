#ifndef FAKEREPLIES_H
#define FAKEREPLIES_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "uidir.h"
#include "uidownload.h"
#include "uiserverproperties.h"
#include "uishare.h"
#include "uisite.h"
#include "uiuser.h"
#include "xmlrpc/genericparameterptr.h"

// Reply documents as the administration server writes them, made from the
// client's records (members in the server's order, sizes as decimal
// strings), for scripting a FakeAdminServer.
namespace FakeReplies {
QByteArray value(const GenericParameterPtr& aResult);
QByteArray fault(int aCode, const QString& aText);
// The generic reply {code}.
QByteArray code(int aCode);
// An array of strings: a notification answer.
QByteArray names(const QStringList& aNames);
QByteArray dir(const QList<UIDir>& aEntries);
QByteArray downloads(const QList<UIDownload>& aDownloads);
QByteArray sites(const QList<UISite>& aSites);
QByteArray users(const QList<UIUser>& aUsers);
QByteArray shares(const QList<UIShare>& aShares);
QByteArray serverProperties(const UIServerProperties& aProperties);
QByteArray onlineSites(const QList<int>& aSiteIds);
} // namespace FakeReplies

#endif // FAKEREPLIES_H
