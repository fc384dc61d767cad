#ifndef SETTINGSFILEFORMAT_H
#define SETTINGSFILEFORMAT_H

#include <QSettings>

// The text form of settings.ini: Qt's INI notation, read and written here
// instead of by QSettings. Qt's own reader decodes every "@Variant(...)" of a
// section as soon as one key of it is read and reserves room for whatever
// count a stored list claims, so one corrupted or planted value could take the
// node down at every start. This reader parses the text with Qt's rules for
// lines, quotes, escapes, keys and lists, and decodes only the forms this
// system writes: plain text (numbers are text in INI), string lists, byte
// arrays, "@String(...)", "@Invalid()" and "@Variant(...)" values made of
// accounts, lists, strings, byte arrays, numbers and empty values, every
// count checked against the bytes that remain and lists nested at most 32
// levels. Anything else is left out with a warning that names the key. The
// writer produces the text Qt's INI writer produces for the same values (keys
// sorted, as QSettings hands a custom format no order), so files of earlier
// builds read the same here and files written here read the same in Qt. Where
// Qt's writer loses a character (a lone surrogate, U+FEFF) or the case of a
// section named "general", this one writes what reads back unchanged.
class SettingsFileFormat
{
public:
    // The QSettings format that reads and writes through this class.
    static QSettings::Format Format();

    // Parses INI text into aValues; returns how many values were left out.
    static int Read(QByteArray const& aText, QSettings::SettingsMap& aValues);
    // The INI text of the values; keys sorted within their section.
    static QByteArray Write(QSettings::SettingsMap const& aValues);

    // Rewrites the file (write, then rename) without the values that Read
    // leaves out, when it holds any; a file that reads whole is not touched.
    static void DropUnreadableValues(QString const& aPath);
};

#endif // SETTINGSFILEFORMAT_H
