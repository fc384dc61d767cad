#include "serving/serverlogger.h"

#include "log/standardpaths.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

namespace {

// Function-local statics: constructed on first use, so no logger depends on
// the order in which the process constructs its globals.
QFile& LogFile()
{
    static QFile file;
    return file;
}

// Where lines go while the log cannot be opened: a stream without a device
// would keep them in memory for ever.
QIODevice* DiscardSink()
{
    static QFile sink(QStringLiteral("/dev/null"));
    if (!sink.isOpen())
        sink.open(QIODevice::WriteOnly);
    return &sink;
}

QTextStream& LogStream()
{
    static QTextStream stream(DiscardSink());
    return stream;
}

} // namespace

int ServerLogger::iNrLoggers = 0;

ServerLogger::ServerLogger()
{
    if (iNrLoggers == 0) {
        QFile& file = LogFile();
        file.setFileName(StandardPaths::standardLocation(StandardPaths::ELogLocation)
                         + QStringLiteral("/server_log.txt"));
        // The log names accounts and files: readable by the owner only, also
        // when an older, wider file is reused.
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
            file.setPermissions(ownerOnly);
            LogStream().setDevice(&file);
        } else {
            qDebug() << "ServerLogger: cannot open" << file.fileName() << file.errorString()
                     << "- activity lines are dropped";
            LogStream().setDevice(DiscardSink());
        }
    }
    ++iNrLoggers;
}

ServerLogger::~ServerLogger()
{
    if (--iNrLoggers == 0) {
        LogStream().flush();
        LogStream().setDevice(DiscardSink());
        LogFile().close();
    }
}

QTextStream& ServerLogger::Log()
{
    return LogStream();
}

QString ServerLogger::Escaped(const QString& aText)
{
    QString escaped;
    escaped.reserve(aText.size());
    for (const QChar c : aText) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
                 || c == QChar::ParagraphSeparator)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}
