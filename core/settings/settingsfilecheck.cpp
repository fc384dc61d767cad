#include "settings/settingsfilecheck.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMetaType>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QtEndian>

namespace {
// Stands for "@Variant(" in the copy that is checked, so that QSettings
// reads each stored variant as a plain string instead of decoding it.
const QLatin1String KMarker("CorvantelixStoredVariant(");
const QLatin1String KVariantStart("@Variant(");
// "@@Variant(" is a string that starts with "@Variant("; an escaped '@' is
// what a hand-edited file may hold.
const QRegularExpression KStoredVariant(QStringLiteral(R"((?<![@\\])(@|\\x0*40|\\0*100)Variant\()"));
// The values this system stores nest two levels deep.
const int KMaxDepth = 32;

// Type numbers of the stream form QSettings uses (QDataStream 4.0).
enum TStoredType : quint32
{
    EInvalid = 0,
    EBool = 1,
    EInt = 2,
    EUInt = 3,
    ELongLong = 4,
    EULongLong = 5,
    EDouble = 6,
    EChar = 7,
    EVariantMap = 8,
    EVariantList = 9,
    EString = 10,
    EStringList = 11,
    EByteArray = 12,
    EUserType = 127
};

// Walks one stored variant as Qt's reader would. Running out of bytes is
// harmless (Qt's reader then fails on its own) and ends the walk as safe.
class StoredVariantWalk
{
public:
    explicit StoredVariantWalk(QByteArray const& aBytes) : iBytes(aBytes) {}

    bool IsSafe(int aDepth = 0)
    {
        if (aDepth > KMaxDepth)
            return false;
        quint32 type = 0;
        if (!Number(type))
            return true;
        switch (type) {
        case EInvalid:
            return true;
        case EBool:
            return Skip(1);
        case EChar:
            return Skip(2);
        case EInt:
        case EUInt:
            return Skip(4);
        case ELongLong:
        case EULongLong:
        case EDouble:
            return Skip(8);
        case EString:
        case EByteArray:
            return Counted();
        case EStringList:
        case EVariantList:
            return List(type == EVariantList, aDepth);
        case EVariantMap:
            return Map(aDepth);
        case EUserType:
            return UserValue();
        default:
            qWarning() << "SettingsFileCheck: a stored value of type" << type << "is none this system writes";
            return false;
        }
    }

private:
    qint64 Remaining() const { return iBytes.size() - iPosition; }
    bool Ended() const { return iPosition >= iBytes.size(); }

    // Always true: a short value is Qt's reader's to refuse.
    bool Skip(qint64 aCount)
    {
        iPosition += qMin(aCount, Remaining());
        return true;
    }

    bool Number(quint32& aValue)
    {
        if (Remaining() < 4) {
            iPosition = iBytes.size();
            return false;
        }
        aValue = qFromBigEndian<quint32>(iBytes.constData() + iPosition);
        iPosition += 4;
        return true;
    }

    // A string or byte array: a count (all ones for null), then the bytes.
    // Qt reads these in bounded steps, so a large count is no danger.
    bool Counted(QByteArray* aText = nullptr)
    {
        quint32 count = 0;
        if (!Number(count) || count == 0xffffffff)
            return true;
        if (aText)
            *aText = iBytes.mid(iPosition, qMin(qint64(count), Remaining()));
        return Skip(count);
    }

    bool List(bool aVariants, int aDepth)
    {
        quint32 count = 0;
        if (!Number(count))
            return true;
        // Qt reserves room for every element before it reads the first, and
        // each element takes at least four bytes.
        if (count > quint64(Remaining()) / 4) {
            qWarning() << "SettingsFileCheck: a stored list claims" << count << "elements in" << Remaining()
                       << "bytes";
            return false;
        }
        for (quint32 i = 0; i < count && !Ended(); ++i) {
            if (!(aVariants ? IsSafe(aDepth + 1) : Counted()))
                return false;
        }
        return true;
    }

    bool Map(int aDepth)
    {
        quint32 count = 0;
        if (!Number(count))
            return true;
        for (quint32 i = 0; i < count && !Ended(); ++i) {
            if (!Counted() || !IsSafe(aDepth + 1))
                return false;
        }
        return true;
    }

    // A registered type, named in the stream; of those only accounts are stored.
    bool UserValue()
    {
        QByteArray name;
        Counted(&name);
        while (name.endsWith('\0'))
            name.chop(1);
        if (name == "Client")
            return Counted() && Counted();
        // A name Qt does not know is refused by its reader.
        if (!QMetaType::fromName(name).isValid())
            return true;
        qWarning() << "SettingsFileCheck: a stored value of type" << name << "is none this system writes";
        return false;
    }

    QByteArray iBytes;
    qint64 iPosition = 0;
};

// The stream form of a stored variant, when the element is one.
bool StoredForm(QVariant const& aElement, QByteArray& aForm)
{
    if (aElement.typeId() != QMetaType::QString)
        return false;
    const QString text = aElement.toString();
    // QSettings decodes only a value that ends with the closing parenthesis,
    // and hands the decoder everything after the opening one.
    if (!text.startsWith(KMarker) || !text.endsWith(QLatin1Char(')')))
        return false;
    aForm = text.mid(KMarker.size()).toLatin1();
    return true;
}

// What QSettings would have made of a stored form found safe.
QVariant Decoded(QByteArray const& aForm)
{
    QDataStream stream(aForm);
    stream.setVersion(QDataStream::Qt_4_0);
    QVariant value;
    stream >> value;
    return value;
}
} // namespace

void SettingsFileCheck::DropUnsafeValues(QString const& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Latin-1 maps every byte to one character and back.
    QString text = QString::fromLatin1(file.readAll());
    file.close();
    if (!text.contains(KStoredVariant))
        return;
    text.replace(KStoredVariant, KMarker);

    // The copy holds the site passwords too: it stays in the data directory.
    QTemporaryFile copy(QFileInfo(aPath).dir().filePath(QStringLiteral("settings-check-XXXXXX.ini")));
    if (!copy.open() || copy.write(text.toLatin1()) != text.size() || !copy.flush()) {
        qWarning() << "SettingsFileCheck: could not check" << aPath << ":" << copy.errorString();
        return;
    }
    copy.close();

    QSettings check(copy.fileName(), QSettings::IniFormat);
    // Every key that holds stored variants, with its elements decoded and
    // the unsafe ones left out; needed only when something is left out.
    QMap<QString, QVariantList> rebuilt;
    bool dropped = false;
    const QStringList keys = check.allKeys();
    for (const QString& key : keys) {
        const QVariant value = check.value(key);
        const bool isList = value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
        const QVariantList elements = isList ? value.toList() : QVariantList{value};
        QVariantList kept;
        bool stored = false;
        for (int i = 0; i < elements.size(); ++i) {
            QByteArray form;
            if (!StoredForm(elements.at(i), form)) {
                kept.append(elements.at(i));
                continue;
            }
            stored = true;
            if (StoredVariantWalk(form).IsSafe()) {
                kept.append(Decoded(form));
                continue;
            }
            qWarning() << "SettingsFileCheck: skipped element" << i << "of" << key << "in" << aPath
                       << ", its stored form cannot be read safely";
            dropped = true;
        }
        if (stored)
            rebuilt.insert(key, kept);
    }
    if (!dropped)
        return;

    for (auto entry = rebuilt.cbegin(); entry != rebuilt.cend(); ++entry) {
        if (entry->isEmpty())
            check.remove(entry.key());
        else if (entry->size() == 1)
            // A list of one is written as that one value, as QSettings reads it back.
            check.setValue(entry.key(), entry->first());
        else
            check.setValue(entry.key(), *entry);
    }
    check.sync();

    QFile checked(copy.fileName());
    if (check.status() != QSettings::NoError || !checked.open(QIODevice::ReadOnly)) {
        qWarning() << "SettingsFileCheck: could not mend" << aPath;
        return;
    }
    // What is left of the marker stood inside strings, where it was text.
    QString mended = QString::fromLatin1(checked.readAll());
    mended.replace(KMarker, KVariantStart);
    QSaveFile out(aPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(mended.toLatin1()) != mended.size() || !out.commit())
        qWarning() << "SettingsFileCheck: could not rewrite" << aPath << ":" << out.errorString();
}
