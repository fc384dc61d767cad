/*
 * Counts the recorded answers for one exact path and turns a listing into short text that tests
 * can compare: a folder docs gives "docs/", a 5-byte file a gives "a:5".
 */
#include "testsupport/listingrecorder.h"

#include <QStringList>

int ListingRecorder::Count(const QString& aPath) const
{
    int count = 0;
    for (const Answer& answer : iAnswers) {
        if (answer.iPath == aPath)
            ++count;
    }
    return count;
}

QStringList ListingRecorder::Describe(const QList<FileInfo>& aFiles)
{
    QStringList entries;
    for (const FileInfo& file : aFiles) {
        entries.append(file.IsDir()
                           ? file.Name() + QLatin1Char('/')
                           : file.Name() + QLatin1Char(':') + QString::number(file.Size()));
    }
    return entries;
}
