#ifndef CORVANTELIX_SERVERLOGGER_H
#define CORVANTELIX_SERVERLOGGER_H

#include <QString>

class QTextStream;

// The activity log "server_log.txt": who logged in, who failed to, and which
// downloads from this node started and completed. The file is shared by all
// loggers of the process; the first one opens and empties it, the last one
// closes it. Writers end each line with Qt::endl, which flushes it to disk.
class ServerLogger
{
public:
    ServerLogger();
    ~ServerLogger();

    ServerLogger(const ServerLogger&) = delete;
    ServerLogger& operator=(const ServerLogger&) = delete;

    static QTextStream& Log();
    // A peer's text as it may stand inside one line of the log: control
    // characters are written as escapes, so a peer cannot start a line of its
    // own.
    static QString Escaped(const QString& aText);

private:
    static int iNrLoggers;
};

#endif
