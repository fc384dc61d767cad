#pragma once

#include <QLoggingCategory>

// Step-by-step trace of transfers: lines written per file, per phase and per
// hand-over of a session. Off by default, since a folder of many small files
// would write dozens of lines per file and the log would cost more than the
// transfer; QT_LOGGING_RULES="corvantelix.transfer.debug=true" turns it on.
Q_DECLARE_LOGGING_CATEGORY(transferTrace)
