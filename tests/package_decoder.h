// SPDX-License-Identifier: Apache-2.0
#pragma once

// A reader of version-info packages written for the tests only, apart from
// the builder: a bit-by-bit CRC, its own keystream and raw offsets.

#include "test_bytes.h"
#include "test_crc.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

namespace test_decoder
{

// XOR with a keystream, so the same call scrambles and descrambles. Byte 0 takes the low byte of
// key, and each later byte first steps the 16-bit state once. With key 0x8001, byte 0 is XORed
// with 0x01, the state becomes 0x0002 ^ 0x1021 = 0x1023, and byte 1 is XORed with 0x23.
inline QByteArray descramble(QByteArray qba, uint16_t key)
{
    uint16_t state = key; // address 0
    for (int i = 0; i < qba.size(); ++i) {
        if (i > 0)
            state = (state & 0x8000) ? uint16_t((state << 1) ^ 0x1021) : uint16_t(state << 1);
        qba[i] = char(uint8_t(qba[i]) ^ uint8_t(state & 0xFF));
    }
    return qba;
}

// One 32-byte table row after descrambling; decode() cuts name at its first zero byte, while plain
// keeps all 32 bytes.
struct Entry {
    QByteArray plain;
    int type = 0;
    uint16_t dataCrc = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t index = 0;
    QByteArray name;
};

struct Package {
    QByteArray plainHeader;
    uint16_t headerCrc = 0;
    uint16_t tableCrc = 0;
    uint32_t fileSize = 0;
    uint32_t entryCount = 0;
    QVector<Entry> entries;
};

// Decodes and checks every invariant; on a broken package returns false with
// the first problem in qsProblem.
inline bool decode(const QByteArray &file, uint16_t key, Package &pkg, QString &qsProblem)
{
    auto fail = [&](const QString &why) {
        qsProblem = why;
        return false;
    };
    // The lower bound also keeps the fixed header offsets read below inside the array.
    if (file.size() < 32 || file.size() % 32 != 0)
        return fail(QString("size %1 is no multiple of 32").arg(file.size()));
    pkg.plainHeader = descramble(file.left(32), key);
    const QByteArray &h = pkg.plainHeader;
    pkg.headerCrc = le16(h, 4);
    pkg.tableCrc = le16(h, 6);
    pkg.fileSize = le32(h, 8);
    pkg.entryCount = le32(h, 12);
    if (le32(h, 0) != 0 || h.mid(16) != QByteArray(16, '\0'))
        return fail("reserved header bytes not zero");
    // This CRC runs over the descrambled header from byte 6 on, so it covers tableCrc, fileSize
    // and entryCount but not itself.
    if (pkg.headerCrc != test_crc::xmodem(h, 6, 26))
        return fail("headerCrc mismatch");
    if (pkg.fileSize != uint32_t(file.size()))
        return fail("fileSize differs from the file's size");
    // The header fills the first 32-byte block and each entry one more: two entries end the table
    // at 96.
    const int tableEnd = 32 * int(pkg.entryCount + 1);
    if (tableEnd > file.size())
        return fail("entry table runs past the end");
    // Unlike the header's CRC, this one is taken over the table as stored, still scrambled.
    if (pkg.tableCrc != test_crc::xmodem(file, 32, tableEnd - 32))
        return fail("tableCrc mismatch");

    uint32_t expectedOffset = uint32_t(tableEnd);
    for (uint32_t i = 0; i < pkg.entryCount; ++i) {
        Entry e;
        // The keystream starts again at key for each entry, so a row decodes without those before
        // it.
        e.plain = descramble(file.mid(32 * int(i + 1), 32), key);
        e.type = uint8_t(e.plain[0]);
        e.dataCrc = le16(e.plain, 2);
        e.offset = le32(e.plain, 4);
        e.length = le32(e.plain, 8);
        e.index = le32(e.plain, 12);
        e.name = e.plain.mid(16);
        // A name of the full 16 bytes has no terminator and is kept whole.
        const int zero = e.name.indexOf('\0');
        if (zero >= 0) {
            if (e.name.mid(zero) != QByteArray(16 - zero, '\0'))
                return fail("name not zero-filled");
            e.name.truncate(zero);
        }
        if (e.plain[1] != '\0')
            return fail("reserved entry byte not zero");
        if (e.index != i)
            return fail("index out of order");
        if (e.offset != expectedOffset || e.offset % 32 != 0)
            return fail(
                QString("entry %1 at offset %2, expected %3").arg(i).arg(e.offset).arg(expectedOffset));
        // The sum is made in 64 bits, since two 32-bit fields could wrap to a small value and
        // pass.
        if (qint64(e.offset) + e.length > file.size())
            return fail("entry data past the end");
        if (e.dataCrc != test_crc::xmodem(file, int(e.offset), int(e.length)))
            return fail("dataCrc mismatch");
        const uint32_t end = e.offset + e.length;
        // Rounds up to the next multiple of 32: an end of 100 gives 128 and 28 fill bytes, an end
        // of 96 stays 96 with none.
        const uint32_t padded = (end + 31) / 32 * 32;
        if (file.mid(int(end), int(padded - end)) != QByteArray(int(padded - end), '\xFF'))
            return fail("fill is not 0xFF");
        expectedOffset = padded;
        pkg.entries.append(e);
    }
    // Offsets had to follow each other without gaps, so this last one accounts for the whole file;
    // with no entries the file is the header alone.
    if (expectedOffset != uint32_t(file.size()))
        return fail("bytes after the last entry");
    return true;
}

} // namespace test_decoder
