#ifndef CORVANTELIX_BENCHSETUP_H
#define CORVANTELIX_BENCHSETUP_H

#include "log/standardpaths.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>
#include <QTextStream>

#include <sys/resource.h>

// What every benchmark program does first. Returns the account's password,
// taken from CORVANTELIX_BENCH_PASSWORD so that it shows in no process
// list; empty (with a message) when it is not set.
inline QString SetUpBench()
{
    QCoreApplication::setApplicationName(QStringLiteral("CorvantelixBench"));
    // Per-request debug lines would measure the terminal, not the node.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // Settings and the activity log go to the working directory.
    StandardPaths::enablePortableMode(true);
    const QString password = qEnvironmentVariable("CORVANTELIX_BENCH_PASSWORD");
    if (password.isEmpty())
        QTextStream(stderr) << "CORVANTELIX_BENCH_PASSWORD is not set\n";
    return password;
}

inline long PeakResidentKiB()
{
    struct rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

#endif
