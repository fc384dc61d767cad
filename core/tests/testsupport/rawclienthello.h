#pragma once

#include <QByteArray>

// A TLS 1.3 client hello in records, as a stranger would send it by hand:
// X25519 with a 32-byte share, AES-128-GCM and RSA-PSS, which any node here
// answers. Extra unknown groups and one-byte key shares make it big the way
// a costly hello is; padding makes it big without extra key work.
inline QByteArray RawClientHelloRecords(int aPadding = 0, int aExtraGroups = 0,
                                        int aExtraShares = 0)
{
    const auto be = [](quint32 aValue, int aBytes) {
        QByteArray bytes;
        for (int i = aBytes - 1; i >= 0; --i)
            bytes += char((aValue >> (8 * i)) & 0xff);
        return bytes;
    };
    const auto extension = [&be](quint16 aType, const QByteArray& aData) {
        return be(aType, 2) + be(quint32(aData.size()), 2) + aData;
    };
    QByteArray groups = be(0x001d, 2);
    QByteArray shares = be(0x001d, 2) + be(32, 2) + QByteArray(32, '\x09');
    for (int i = 0; i < aExtraGroups; ++i)
        groups += be(quint32(0x3000 + i), 2);
    for (int i = 0; i < aExtraShares; ++i)
        shares += be(quint32(0x3000 + i), 2) + be(1, 2) + '\x01';
    QByteArray extensions = extension(0x002b, QByteArray::fromHex("020304")) +
                            extension(0x000a, be(quint32(groups.size()), 2) + groups) +
                            extension(0x0033, be(quint32(shares.size()), 2) + shares) +
                            extension(0x000d, QByteArray::fromHex("00020804"));
    if (aPadding > 0)
        extensions += extension(0x0015, QByteArray(aPadding, '\0'));
    const QByteArray body = QByteArray::fromHex("0303") + QByteArray(32, '\x42') +
                            QByteArray::fromHex("00"
                                                "00021301"
                                                "0100") +
                            be(quint32(extensions.size()), 2) + extensions;
    const QByteArray message = QByteArray::fromHex("01") + be(quint32(body.size()), 3) + body;
    QByteArray records;
    for (int at = 0; at < message.size(); at += 16384) {
        const QByteArray fragment = message.mid(at, 16384);
        records += QByteArray::fromHex("160301") + be(quint32(fragment.size()), 2) + fragment;
    }
    return records;
}
