#include "settings/settingsfileformat.h"

#include "settings/client.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

#include <cstring>
#include <optional>

namespace {
// Lists inside one stored value nest at most this deep; the account list
// this system writes nests one level.
const int KMaxDepth = 32;
const quint32 KNullCount = 0xffffffff;

// Type numbers of the stream form that "@Variant(...)" holds (QDataStream 4.0).
enum TStreamType : quint32
{
    EInvalid = 0,
    EBool = 1,
    EInt = 2,
    EUInt = 3,
    ELongLong = 4,
    EULongLong = 5,
    EDouble = 6,
    EVariantList = 9,
    EString = 10,
    EStringList = 11,
    EByteArray = 12,
    EUserType = 127
};

// ---------------------------------------------------------------- reading

bool IsLineSpace(char aChar)
{
    return aChar == ' ' || aChar == '\t' || aChar == '\n' || aChar == '\r';
}

bool IsLineSpecial(char aChar)
{
    return aChar == '\n' || aChar == '\r' || aChar == '"' || aChar == ';' || aChar == '=' ||
           aChar == '\\';
}

bool IsHexDigit(uint aChar)
{
    return (aChar >= '0' && aChar <= '9') || (aChar >= 'a' && aChar <= 'f') ||
           (aChar >= 'A' && aChar <= 'F');
}

int HexValue(char aChar)
{
    if (aChar >= '0' && aChar <= '9')
        return aChar - '0';
    if (aChar >= 'a' && aChar <= 'f')
        return aChar - 'a' + 10;
    if (aChar >= 'A' && aChar <= 'F')
        return aChar - 'A' + 10;
    return -1;
}

int OctalValue(char aChar)
{
    return aChar >= '0' && aChar <= '7' ? aChar - '0' : -1;
}

// One "key=value" line of a section, split at its first '=' outside quotes.
struct TEntry
{
    QByteArrayView iKey;
    QByteArrayView iValue;
};

struct TLine
{
    qsizetype iStart = 0;
    qsizetype iLength = 0;
    // Of the first '=' outside quotes, counted from the line's start; -1 when none.
    qsizetype iEquals = -1;
};

// The next logical line from aPosition on, split as Qt's INI reader splits:
// leading blanks and comment lines are skipped, a newline inside quotes or
// after a backslash does not end the line, an unquoted ';' does.
bool NextLine(QByteArrayView aData, qsizetype& aPosition, TLine& aLine)
{
    const qsizetype size = aData.size();
    bool inQuotes = false;
    qsizetype equals = -1;
    qsizetype start = aPosition;
    while (start < size && IsLineSpace(aData.at(start)))
        ++start;
    qsizetype i = start;
    while (i < size) {
        const char ch = aData.at(i++);
        if (!IsLineSpecial(ch))
            continue;
        if (ch == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = aData.at(i++);
                if (i < size) {
                    const char after = aData.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {
            // A comment line.
            while (i < size && aData.at(i) != '\n' && aData.at(i) != '\r')
                ++i;
            while (i < size && IsLineSpace(aData.at(i)))
                ++i;
            start = i;
        } else if (!inQuotes) {
            --i;
            break;
        }
    }
    aPosition = i;
    aLine.iStart = start;
    aLine.iLength = i - start;
    aLine.iEquals = equals < 0 ? -1 : equals - start;
    return aLine.iLength > 0;
}

bool IsBlank(QByteArrayView aText)
{
    for (const char ch : aText) {
        if (ch != ' ' && ch != '\t')
            return false;
    }
    return true;
}

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for one
// character each.
QString UnescapedKey(QByteArrayView aKey)
{
    const QString decoded = QString::fromUtf8(aKey);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        qsizetype digits = 2;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits <= size
                                ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16)
                                : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

void ChopTrailingBlanks(QString& aText, qsizetype aLimit)
{
    qsizetype n = aText.size();
    while (n > aLimit && (aText.at(n - 1) == u' ' || aText.at(n - 1) == u'\t'))
        --n;
    aText.truncate(n);
}

// The text of a value with Qt's escapes, quotes and list commas undone. True
// for a list (a comma outside quotes), with its elements in aList; otherwise
// the one text is in aText.
bool UnescapedValue(QByteArrayView aValue, QString& aText, QStringList& aList)
{
    static const char KEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                       {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                       {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const qsizetype size = aValue.size();
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    // Blanks before this position came from escapes or quotes and stay.
    qsizetype chopLimit = 0;
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < size && (aValue.at(i) == ' ' || aValue.at(i) == '\t'))
            ++i;
        chopLimit = aText.size();
    };
    auto finish = [&] {
        if (isList)
            aList.append(aText);
        return isList;
    };

    skipBlanks();
    while (i < size) {
        const char ch = aValue.at(i);
        if (ch == '\\') {
            if (++i >= size)
                return finish();
            const char code = aValue.at(i++);
            bool plain = false;
            for (const auto& escape : KEscapes) {
                if (code == escape[0]) {
                    aText += QLatin1Char(escape[1]);
                    plain = true;
                    break;
                }
            }
            if (!plain && (code == 'x' || OctalValue(code) >= 0)) {
                const bool hex = code == 'x';
                auto digit = [&](qsizetype aAt) {
                    return aAt >= size ? -1
                           : hex       ? HexValue(aValue.at(aAt))
                                       : OctalValue(aValue.at(aAt));
                };
                if (hex && i >= size)
                    return finish();
                // "\x" without a digit stands for nothing.
                if (!hex || digit(i) >= 0) {
                    // Digits run on for as long as they come; the value wraps at 16 bits.
                    char16_t escaped = hex ? 0 : char16_t(OctalValue(code));
                    for (int value = digit(i); value >= 0; value = digit(++i))
                        escaped = char16_t((escaped << (hex ? 4 : 3)) + value);
                    aText += QChar(escaped);
                    if (i >= size)
                        return finish();
                }
            } else if (!plain && (code == '\n' || code == '\r') && i < size) {
                // A line continuation: "\r\n" and "\n\r" count as one.
                const char next = aValue.at(i);
                if ((next == '\n' || next == '\r') && next != code)
                    ++i;
            }
            chopLimit = aText.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                ChopTrailingBlanks(aText, chopLimit);
            if (!isList) {
                isList = true;
                aList.clear();
                aText.squeeze();
            }
            aList.append(aText);
            aText.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            qsizetype j = i + 1;
            while (j < size && aValue.at(j) != '\\' && aValue.at(j) != '"' && aValue.at(j) != ',')
                ++j;
            aText += fromUtf8(aValue.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted)
        ChopTrailingBlanks(aText, chopLimit);
    return finish();
}

// Decodes the stream form of one "@Variant(...)": a type number, then the
// value. Every count is checked against the bytes that remain before
// anything is made of it.
class StreamDecoder
{
public:
    explicit StreamDecoder(QByteArray const& aBytes) : iBytes(aBytes) {}

    std::optional<QVariant> Value(QString& aProblem)
    {
        std::optional<QVariant> value = Variant(0);
        if (value && iPosition != iBytes.size())
            value = Fail(QStringLiteral("%1 bytes follow the value").arg(Remaining()));
        aProblem = iProblem;
        return value;
    }

private:
    qint64 Remaining() const { return iBytes.size() - iPosition; }

    std::nullopt_t Fail(QString const& aProblem)
    {
        if (iProblem.isEmpty())
            iProblem = aProblem;
        return std::nullopt;
    }

    template <typename T> bool Fixed(T& aValue)
    {
        if (Remaining() < qint64(sizeof(T))) {
            Fail(QStringLiteral("the value ends early"));
            return false;
        }
        aValue = qFromBigEndian<T>(iBytes.constData() + iPosition);
        iPosition += sizeof(T);
        return true;
    }

    // An integer of the stream, as a value of the same type.
    template <typename T> std::optional<QVariant> Number()
    {
        T value = 0;
        if (!Fixed(value))
            return std::nullopt;
        return QVariant::fromValue(value);
    }

    // An element count; each element takes at least four bytes.
    bool Count(quint32& aCount)
    {
        if (!Fixed(aCount))
            return false;
        if (quint64(aCount) * 4 > quint64(Remaining())) {
            Fail(QStringLiteral("a list claims %1 elements in %2 bytes")
                     .arg(aCount)
                     .arg(Remaining()));
            return false;
        }
        return true;
    }

    // A byte count, all ones for null, then the bytes.
    bool Bytes(QByteArray& aBytes)
    {
        quint32 count = 0;
        if (!Fixed(count))
            return false;
        if (count == KNullCount) {
            aBytes = QByteArray();
            return true;
        }
        if (count > Remaining()) {
            Fail(QStringLiteral("a text claims %1 bytes in %2").arg(count).arg(Remaining()));
            return false;
        }
        aBytes = QByteArray(iBytes.constData() + iPosition, count);
        iPosition += count;
        return true;
    }

    bool Text(QString& aText)
    {
        QByteArray bytes;
        if (!Bytes(bytes))
            return false;
        if (bytes.size() % 2 != 0) {
            Fail(QStringLiteral("a text of %1 bytes is no UTF-16").arg(bytes.size()));
            return false;
        }
        if (bytes.isNull()) {
            aText = QString();
        } else {
            aText = QStringLiteral("");
            aText.resize(bytes.size() / 2);
            qFromBigEndian<char16_t>(bytes.constData(), bytes.size() / 2, aText.data());
        }
        return true;
    }

    std::optional<QVariant> Variant(int aLevels)
    {
        quint32 type = 0;
        if (!Fixed(type))
            return std::nullopt;
        switch (type) {
        case EInvalid: {
            // Followed by a text that is ignored, as Qt writes an empty value in this form.
            QString ignored;
            return Text(ignored) ? std::optional<QVariant>(QVariant()) : std::nullopt;
        }
        case EBool: {
            quint8 value = 0;
            return Fixed(value) ? std::optional<QVariant>(value != 0) : std::nullopt;
        }
        case EInt:
            return Number<qint32>();
        case EUInt:
            return Number<quint32>();
        case ELongLong:
            return Number<qint64>();
        case EULongLong:
            return Number<quint64>();
        case EDouble: {
            quint64 bits = 0;
            if (!Fixed(bits))
                return std::nullopt;
            double value = 0;
            std::memcpy(&value, &bits, sizeof(value));
            return QVariant(value);
        }
        case EString: {
            QString text;
            return Text(text) ? std::optional<QVariant>(text) : std::nullopt;
        }
        case EByteArray: {
            QByteArray bytes;
            return Bytes(bytes) ? std::optional<QVariant>(bytes) : std::nullopt;
        }
        case EStringList: {
            quint32 count = 0;
            if (!Count(count))
                return std::nullopt;
            QStringList list;
            for (quint32 i = 0; i < count; ++i) {
                QString text;
                if (!Text(text))
                    return std::nullopt;
                list.append(text);
            }
            return QVariant(list);
        }
        case EVariantList: {
            if (aLevels >= KMaxDepth)
                return Fail(QStringLiteral("lists nest deeper than %1 levels").arg(KMaxDepth));
            quint32 count = 0;
            if (!Count(count))
                return std::nullopt;
            QVariantList list;
            for (quint32 i = 0; i < count; ++i) {
                std::optional<QVariant> element = Variant(aLevels + 1);
                if (!element)
                    return std::nullopt;
                list.append(*element);
            }
            return QVariant(list);
        }
        case EUserType:
            return Account();
        default:
            return Fail(QStringLiteral("a value of type %1 is none this system writes").arg(type));
        }
    }

    // A registered type, named in the stream; of those only accounts are stored.
    std::optional<QVariant> Account()
    {
        QByteArray name;
        if (!Bytes(name))
            return std::nullopt;
        while (name.endsWith('\0'))
            name.chop(1);
        if (name != "Client")
            return Fail(QStringLiteral("a value of type \"%1\" is none this system writes")
                            .arg(QString::fromLatin1(name.left(40).toPercentEncoding())));
        const qint64 start = iPosition;
        QString username;
        QString form;
        if (!Text(username) || !Text(form))
            return std::nullopt;
        // The account's own stream form, on exactly the bytes checked above.
        QDataStream stream(iBytes.mid(start, iPosition - start));
        stream.setVersion(QDataStream::Qt_4_0);
        Client client;
        stream >> client;
        return QVariant::fromValue(client);
    }

    QByteArray iBytes;
    qint64 iPosition = 0;
    QString iProblem;
};

// Bytes written one per character, as "@ByteArray(...)" and "@Variant(...)" are.
std::optional<QByteArray> Latin1Bytes(QStringView aText, QString& aProblem)
{
    for (const QChar ch : aText) {
        if (ch.unicode() > 0xff) {
            aProblem = QStringLiteral("a binary value holds the character U+%1")
                           .arg(ch.unicode(), 4, 16, QLatin1Char('0'));
            return std::nullopt;
        }
    }
    return aText.toLatin1();
}

// What one stored text stands for, as Qt reads it, for the forms this system
// writes; nothing, with the reason in aProblem, for any other typed form.
std::optional<QVariant> TypedValue(QString const& aText, QString& aProblem)
{
    if (!aText.startsWith(u'@'))
        return QVariant(aText);
    if (aText.startsWith(u"@@"))
        return QVariant(aText.sliced(1));
    if (aText == u"@Invalid()")
        return QVariant();
    if (aText.endsWith(u')')) {
        if (aText.startsWith(u"@String("))
            return QVariant(aText.sliced(8).chopped(1));
        if (aText.startsWith(u"@ByteArray(")) {
            const std::optional<QByteArray> bytes =
                Latin1Bytes(QStringView(aText).sliced(11).chopped(1), aProblem);
            return bytes ? std::optional<QVariant>(*bytes) : std::nullopt;
        }
        if (aText.startsWith(u"@Variant(")) {
            const std::optional<QByteArray> bytes =
                Latin1Bytes(QStringView(aText).sliced(9).chopped(1), aProblem);
            return bytes ? StreamDecoder(*bytes).Value(aProblem) : std::nullopt;
        }
    }
    aProblem = QStringLiteral("\"%1\" is no form this system writes").arg(aText.left(12));
    return std::nullopt;
}

// A key that QSettings can name: no empty part.
bool IsNamedKey(QString const& aKey)
{
    return !aKey.isEmpty() && !aKey.startsWith(u'/') && !aKey.endsWith(u'/') &&
           !aKey.contains(u"//");
}

QString SectionOf(QByteArrayView aHeader)
{
    qsizetype close = aHeader.indexOf(']');
    if (close < 0)
        close = aHeader.size();
    const QByteArray name = aHeader.first(close).sliced(1).toByteArray().trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.sliced(1)) + u'/';
    return UnescapedKey(name) + u'/';
}

// ---------------------------------------------------------------- writing

void AppendEscapedKey(QString const& aKey, QByteArray& aText)
{
    for (const QChar qch : aKey) {
        uint ch = qch.unicode();
        if (ch == '/') {
            aText += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                   (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.') {
            aText += char(ch);
        } else if (ch <= 0xff) {
            aText += '%' + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
        } else {
            aText += "%U" + QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
        }
    }
}

// Whether the character at aIndex comes back from UTF-8 as it was. A lone
// surrogate would come back as U+FFFD, and a U+FEFF that starts a value not
// at all (a decoder drops a leading byte order mark); Qt's INI writer loses
// both, this one writes them as escapes, which Qt's reader reads too.
bool IsUtf8Safe(QString const& aText, qsizetype aIndex)
{
    const QChar ch = aText.at(aIndex);
    if (ch.unicode() == 0xfeff)
        return false;
    if (ch.isHighSurrogate())
        return aIndex + 1 < aText.size() && aText.at(aIndex + 1).isLowSurrogate();
    if (ch.isLowSurrogate())
        return aIndex > 0 && aText.at(aIndex - 1).isHighSurrogate();
    return true;
}

void AppendEscapedText(QString const& aText, QByteArray& aOut)
{
    // Binary forms keep one byte per character, everything else is UTF-8.
    const bool utf8 = !(aText.startsWith(u"@ByteArray(") || aText.startsWith(u"@Variant(") ||
                        aText.startsWith(u"@DateTime("));
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    const qsizetype start = aOut.size();
    bool needsQuotes = false;
    // After a numeric escape a following hex digit would join it.
    bool escapeNextIfDigit = false;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const QChar qch = aText.at(i);
        const uint ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && IsHexDigit(ch)) {
            aOut += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            aOut += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            aOut += "\\a";
            break;
        case '\b':
            aOut += "\\b";
            break;
        case '\f':
            aOut += "\\f";
            break;
        case '\n':
            aOut += "\\n";
            break;
        case '\r':
            aOut += "\\r";
            break;
        case '\t':
            aOut += "\\t";
            break;
        case '\v':
            aOut += "\\v";
            break;
        case '"':
        case '\\':
            aOut += '\\';
            aOut += char(ch);
            break;
        default:
            if (ch <= 0x1f || (ch >= 0x7f && !utf8) || (utf8 && !IsUtf8Safe(aText, i))) {
                aOut += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                aOut += toUtf8(qch);
            } else {
                aOut += char(ch);
            }
        }
    }
    if (needsQuotes || (start < aOut.size() && (aOut.at(start) == ' ' || aOut.back() == ' '))) {
        aOut.insert(start, '"');
        aOut += '"';
    }
}

QString StoredText(QVariant const& aValue)
{
    switch (aValue.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(aValue.toByteArray()) + u')';
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString text = aValue.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + u')';
        return text.startsWith(u'@') ? u'@' + text : text;
    }
    default: {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << aValue;
        return QStringLiteral("@Variant(") + QString::fromLatin1(bytes) + u')';
    }
    }
}

void AppendValue(QVariant const& aValue, QByteArray& aText)
{
    // A list of one is written as that one value, as Qt's INI writer does.
    const int type = aValue.metaType().id();
    if (type == QMetaType::QStringList ||
        (type == QMetaType::QVariantList && aValue.toList().size() != 1)) {
        const QVariantList elements = aValue.toList();
        if (elements.isEmpty())
            aText += "@Invalid()";
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (i != 0)
                aText += ", ";
            AppendEscapedText(StoredText(elements.at(i)), aText);
        }
    } else {
        AppendEscapedText(StoredText(aValue), aText);
    }
}

bool ReadDevice(QIODevice& aDevice, QSettings::SettingsMap& aValues)
{
    SettingsFileFormat::Read(aDevice.readAll(), aValues);
    // What could not be read is left out; the rest is always there.
    return true;
}

bool WriteDevice(QIODevice& aDevice, QSettings::SettingsMap const& aValues)
{
    const QByteArray text = SettingsFileFormat::Write(aValues);
    return aDevice.write(text) == text.size();
}
} // namespace

QSettings::Format SettingsFileFormat::Format()
{
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("ini"), ReadDevice, WriteDevice, Qt::CaseSensitive);
    return format;
}

int SettingsFileFormat::Read(QByteArray const& aText, QSettings::SettingsMap& aValues)
{
    const QByteArrayView data(aText);
    // A leading byte order mark is skipped where sections are found, but Qt
    // reads the first section's lines from the file's first byte: blanks
    // between the mark and a first key stay part of that key.
    const bool byteOrderMark = data.startsWith("\xef\xbb\xbf");

    // Qt reads the sections in the order of their names, each in file order;
    // a key given twice keeps its last readable value.
    QMap<QString, QList<TEntry>> sections;
    QString section;
    qsizetype position = byteOrderMark ? 3 : 0;
    TLine line;
    bool first = true;
    while (NextLine(data, position, line)) {
        const QByteArrayView text = data.sliced(line.iStart, line.iLength);
        if (text.startsWith('[')) {
            section = SectionOf(text);
        } else if (line.iEquals >= 0) {
            const bool afterMark =
                first && byteOrderMark && IsBlank(data.sliced(3, line.iStart - 3));
            const QByteArrayView key =
                afterMark ? data.first(line.iStart + line.iEquals) : text.first(line.iEquals);
            sections[section].append({key, text.sliced(line.iEquals + 1)});
        }
        first = false;
    }

    int dropped = 0;
    for (auto entry = sections.cbegin(); entry != sections.cend(); ++entry) {
        for (const TEntry& item : *entry) {
            const QString key = entry.key() + UnescapedKey(item.iKey.toByteArray().trimmed());
            if (!IsNamedKey(key)) {
                qWarning() << "SettingsFileFormat: left out the value of key" << key
                           << ", a key with an empty part cannot be named";
                ++dropped;
                continue;
            }
            // Reserved as Qt does: an empty value, or a list's first empty
            // element, reads as an empty text rather than a null one.
            QString single;
            single.reserve(item.iValue.size());
            QStringList list;
            const bool isList = UnescapedValue(item.iValue, single, list);
            QString problem;
            if (!isList) {
                const std::optional<QVariant> value = TypedValue(single, problem);
                if (value) {
                    aValues.insert(key, *value);
                } else {
                    qWarning() << "SettingsFileFormat: left out the value of key" << key << ":"
                               << problem;
                    ++dropped;
                }
                continue;
            }
            // Qt reads a list as texts unless one of its elements is a typed form.
            bool typed = false;
            for (const QString& element : std::as_const(list))
                typed = typed || (element.startsWith(u'@') && !element.startsWith(u"@@"));
            if (!typed) {
                for (QString& element : list) {
                    if (element.startsWith(u'@'))
                        element.remove(0, 1);
                }
                aValues.insert(key, list);
                continue;
            }
            QVariantList elements;
            for (qsizetype i = 0; i < list.size(); ++i) {
                const std::optional<QVariant> element = TypedValue(list.at(i), problem);
                if (element) {
                    elements.append(*element);
                } else {
                    qWarning() << "SettingsFileFormat: left out element" << i << "of key" << key
                               << ":" << problem;
                    ++dropped;
                }
            }
            aValues.insert(key, elements);
        }
    }
    return dropped;
}

QByteArray SettingsFileFormat::Write(QSettings::SettingsMap const& aValues)
{
    // Keys without a "/" belong to [General]; the rest to the section named
    // by their first part.
    QMap<QString, QList<QSettings::SettingsMap::const_iterator>> sections;
    for (auto entry = aValues.cbegin(); entry != aValues.cend(); ++entry) {
        const qsizetype slash = entry.key().indexOf(u'/');
        sections[slash < 0 ? QString() : entry.key().left(slash)].append(entry);
    }
    QByteArray text;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        AppendEscapedKey(section.key(), header);
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            // A section of that name; Qt writes it as "[%General]" whatever its case.
            header = "[%" + header + ']';
        else
            header = '[' + header + ']';
        if (section != sections.cbegin())
            text += '\n';
        text += header + '\n';
        for (const auto& entry : *section) {
            const QString& key = entry.key();
            AppendEscapedKey(section.key().isEmpty() ? key : key.sliced(section.key().size() + 1),
                             text);
            text += '=';
            AppendValue(entry.value(), text);
            text += '\n';
        }
    }
    return text;
}

void SettingsFileFormat::DropUnreadableValues(QString const& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QSettings::SettingsMap values;
    const int dropped = Read(file.readAll(), values);
    file.close();
    if (dropped == 0)
        return;
    const QByteArray text = Write(values);
    // QSaveFile keeps the mode of the file it replaces.
    QSaveFile out(aPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        qWarning() << "SettingsFileFormat: could not rewrite" << aPath << ":" << out.errorString();
        return;
    }
    qWarning() << "SettingsFileFormat: rewrote" << aPath << "without" << dropped
               << "unreadable values";
}
