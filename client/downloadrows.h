#pragma once

#include <QList>
#include <QStringList>

class QStandardItemModel;

// The rows of the download list: one per download, identified only by the
// download id on the first cell, merged in place from each list the server sends.
class DownloadRows
{
public:
    // The role of the first cell that carries the download id.
    static constexpr int KIdRole = Qt::UserRole + 1;

    struct Row
    {
        int iId = -1;
        QStringList iTexts; // one text per column
    };

    // Removes the rows whose id is not in aRows, updates the others in place and
    // appends the new ids in list order, so the order the user sees never jumps.
    static void Merge(QStandardItemModel& aModel, const QList<Row>& aRows);

    // The download id of a row, -1 for a row that is not there.
    static int Id(const QStandardItemModel& aModel, int aRow);
};
