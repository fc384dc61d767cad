#pragma once

#include <QString>

// Texts of the download list's cells, kept apart from the form so they can be
// checked with plain values.

// Remaining time as "1d 1h 1m 1s", leaving out the leading units that are zero;
// "N/A" when nothing moves. A downloaded size past the total counts as nothing left.
QString calculateETA(qint64 aTotalSize, qint64 aDownloadedSize, quint64 aSpeed);

// The name of a download status as the node reports it; a null text for a code
// the client does not know.
QString DownloadStatus(int aStatus);

// Whole percent downloaded, rounded down; a total of 0 divides by 1, but
// shows nothing once bytes have arrived, since the total is not known then.
QString DownloadProgressText(quint64 aDownloadedSize, quint64 aTotalSize);

// Bytes per second; a negative speed from the wire shows as 0.
QString DownloadSpeedText(int aSpeed);
