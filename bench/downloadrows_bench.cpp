// Download-list merge benchmark: the rows of the desktop client's download
// list, merged from one list the server sends.
//
//   downloadrows_bench [downloads] [runs]    defaults: 40000 downloads, 3 runs
//
// Each case starts from a model of <downloads> rows (ids 1 to <downloads>)
// and merges one list of <downloads> downloads into it:
//   - refresh: the same ids with new texts, the list after a "downloads" change;
//   - every second gone: the even ids only, then the odd ids back;
//   - all replaced: <downloads> new ids, none of the old ones.
// Prints the best run of each case in milliseconds, since other load on the
// machine only ever slows a run down.

#include "downloadrows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTextStream>

#include <functional>
#include <limits>

namespace {

const int KColumns = 8;

DownloadRows::Row MakeRow(int aId, int aRound)
{
    DownloadRows::Row row;
    row.iId = aId;
    row.iTexts.reserve(KColumns);
    row.iTexts << QStringLiteral("/home/user/downloads/site/folder/file-%1.bin").arg(aId)
               << QStringLiteral("%1.0 MB").arg(aId % 1000) << QStringLiteral("%1.0 KB").arg(aRound)
               << QStringLiteral("%1 Bytes/s").arg(aRound) << QStringLiteral("/site/folder/file-%1.bin").arg(aId)
               << QStringLiteral("%1%").arg(aRound % 100) << QStringLiteral("Downloading")
               << QStringLiteral("%1s").arg(aRound);
    return row;
}

QList<DownloadRows::Row> MakeList(int aFirst, int aCount, int aStep, int aRound)
{
    QList<DownloadRows::Row> rows;
    rows.reserve(aCount);
    for (int i = 0; i < aCount; ++i)
        rows.append(MakeRow(aFirst + i * aStep, aRound));
    return rows;
}

// The best time of aRuns merges of aList into a fresh model of aDownloads
// rows, in milliseconds; each merge is checked to leave aExpectedRows rows.
qint64 Best(int aDownloads, int aRuns, const std::function<void(QStandardItemModel&)>& aMerge,
            int aExpectedRows)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < aRuns; ++run) {
        QStandardItemModel model(0, KColumns);
        DownloadRows::Merge(model, MakeList(1, aDownloads, 1, 0));
        QElapsedTimer timer;
        timer.start();
        aMerge(model);
        best = qMin(best, timer.elapsed());
        if (model.rowCount() != aExpectedRows) {
            QTextStream(stderr) << "wrong row count " << model.rowCount() << ", expected " << aExpectedRows
                                << "\n";
            return -1;
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int downloads = arguments.size() > 1 ? arguments.at(1).toInt() : 40000;
    const int runs = arguments.size() > 2 ? arguments.at(2).toInt() : 3;
    if (downloads <= 0 || runs <= 0) {
        QTextStream(stderr) << "usage: downloadrows_bench [downloads] [runs]\n";
        return 2;
    }
    QTextStream out(stdout);

    const QList<DownloadRows::Row> refresh = MakeList(1, downloads, 1, 1);
    const qint64 refreshMs = Best(downloads, runs, [&](QStandardItemModel& aModel) {
        DownloadRows::Merge(aModel, refresh);
    }, downloads);
    out << "refresh, " << downloads << " downloads into " << downloads << " rows: " << refreshMs << " ms\n";
    out.flush();

    const QList<DownloadRows::Row> even = MakeList(2, downloads / 2, 2, 1);
    const QList<DownloadRows::Row> all = MakeList(1, downloads, 1, 2);
    const qint64 halfMs = Best(downloads, runs, [&](QStandardItemModel& aModel) {
        DownloadRows::Merge(aModel, even);
        DownloadRows::Merge(aModel, all);
    }, downloads);
    out << "every second gone and back, " << downloads << " rows: " << halfMs << " ms\n";
    out.flush();

    const QList<DownloadRows::Row> fresh = MakeList(downloads + 1, downloads, 1, 1);
    const qint64 replacedMs = Best(downloads, runs, [&](QStandardItemModel& aModel) {
        DownloadRows::Merge(aModel, fresh);
    }, downloads);
    out << "all replaced, " << downloads << " new downloads into " << downloads << " rows: " << replacedMs
        << " ms\n";
    return refreshMs < 0 || halfMs < 0 || replacedMs < 0 ? 1 : 0;
}
