// Feeds one whole settings.ini per input through the settings store: the
// store must start, and what it leaves on disk must read back whole.
//
// Checked for every input, besides the sanitizers' own findings:
// - a second start on the file the first one left reads the same lists and
//   leaves the file byte for byte as it was;
// - the text the format writes for what it read reads back without losing a
//   value, and writes the same text again.

#include "settings/settingsfileformat.h"
#include "settings/settingsmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> gRoot;
quint64 gRun = 0;

void Fail(char const* aWhat)
{
    std::fprintf(stderr, "settingsfile_fuzzer: %s\n", aWhat);
    std::abort();
}

void Quiet(QtMsgType, QMessageLogContext const&, QString const&) {}

QString Lists(SettingsManager const& aSettings)
{
    QStringList lines;
    for (const Client& client : aSettings.Clients())
        lines << client.Username() << client.Password();
    for (const SiteInfo& site : aSettings.Sites())
        lines << site.name() << QString::number(site.port()) << site.address() << site.username()
              << site.password();
    for (const Share& share : aSettings.Shares())
        lines << share.path();
    return lines.join(QLatin1Char('\n'));
}

QString Start()
{
    SettingsManager settings;
    settings.SetDefaultPort(25000);
    settings.ReadPort();
    settings.ReadDefaultDownloadPath();
    settings.ReadMaxTotalUploadSpeed();
    return Lists(settings);
}

QByteArray Contents(QString const& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvantelix"));
    qInstallMessageHandler(Quiet);
    gRoot = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* aData, size_t aSize)
{
    const QByteArray input(reinterpret_cast<char const*>(aData), qsizetype(aSize));

    QSettings::SettingsMap first;
    SettingsFileFormat::Read(input, first);
    const QByteArray written = SettingsFileFormat::Write(first);
    QSettings::SettingsMap second;
    if (SettingsFileFormat::Read(written, second) != 0)
        Fail("the written text loses a value when read");
    if (SettingsFileFormat::Write(second) != written)
        Fail("the written text writes differently when read");

    // A home of its own per input: QSettings keeps files it has read cached
    // by name, and would not see a new file of the same size and time.
    const QString home = gRoot->filePath(QString::number(++gRun));
    QDir().mkpath(home + QStringLiteral("/.Corvantelix"));
    qputenv("HOME", home.toLocal8Bit());
    const QString path = home + QStringLiteral("/.Corvantelix/settings.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
        Fail("cannot write settings.ini");
    file.close();

    const QString lists = Start();
    const QByteArray left = Contents(path);
    QSettings::SettingsMap reread;
    if (SettingsFileFormat::Read(left, reread) != 0)
        Fail("the file the store left loses a value when read");
    if (Start() != lists)
        Fail("a second start reads other lists");
    if (Contents(path) != left)
        Fail("a second start changes the file");

    QDir(home).removeRecursively();
    return 0;
}
