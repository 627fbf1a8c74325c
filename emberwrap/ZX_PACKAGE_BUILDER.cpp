// SPDX-License-Identifier: Apache-2.0
#include "ZX_PACKAGE_BUILDER.h"

#include "zx_build_config.h"
#include "zx_crypto.h"
#include "zx_platform.h"
#include "zx_results.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstring>
#include <new>

using zx_package::ZX_PACKAGE_ENTRY;
using zx_package::ZX_PACKAGE_HEADER;

namespace
{

const uint8_t *bytes(const QByteArray &qba)
{
    return reinterpret_cast<const uint8_t *>(qba.constData());
}

// Covers the bytes from i32From to the end. i32From must not pass the size: the negative
// difference would turn into a huge unsigned length.
uint16_t crcOf(const QByteArray &qba, int i32From = 0)
{
    return zx_crypto::crc16(bytes(qba) + i32From, static_cast<uint32_t>(qba.size() - i32From));
}

// Rounds up to the next boundary. Were the alignment 16, 20 bytes would leave a rest of 4 and give
// 20 + 16 - 4 = 32, while 0 and 32 would stay as they are.
qint64 paddedSize(qint64 i64Size)
{
    const qint64 i64Rest = i64Size % PACKAGE_ALIGNMENT;
    return i64Rest == 0 ? i64Size : i64Size + PACKAGE_ALIGNMENT - i64Rest;
}

QString translated(const char *pszText)
{
    return QCoreApplication::translate("ZX_PACKAGE_BUILDER", pszText);
}

} // namespace

const uint16_t ZX_PACKAGE_BUILDER::defaultHeaderKey = ZX_PACKAGE_HEADER_KEY;

ZX_PACKAGE_BUILDER::ZX_PACKAGE_BUILDER(uint16_t u16HeaderKey) : u16Key(u16HeaderKey) {}

// fixed: no message: emberwrap prints an empty line for -1, as build scripts expect
int ZX_PACKAGE_BUILDER::setVersionInfo(const QByteArray &qbaData)
{
    // The size is tested before the magic is read, so that short input is refused without reading
    // past its end. Refused data leaves the version info set earlier in place.
    if (qbaData.size() < PACKAGE_MIN_VERSION_SIZE)
        return zx_result::versionInfoRefused;
    if (qFromLittleEndian<quint32>(qbaData.constData()) < PACKAGE_MIN_VERSION_MAGIC)
        return zx_result::versionInfoRefused;
    qbaVersionInfo = qbaData;
    return zx_result::ok;
}

int ZX_PACKAGE_BUILDER::setEmberImage(const QByteArray &qbaData)
{
    qbaEmberImage = qbaData;
    return zx_result::ok;
}

// The order here is the package's order: it decides both the index of each entry and the sequence
// of the payloads.
QList<ZX_PACKAGE_ITEM> ZX_PACKAGE_BUILDER::itemList() const
{
    return {{PACKAGE_VERSION_TYPE, QStringLiteral(PACKAGE_VERSION_NAME), qbaVersionInfo},
            {PACKAGE_EMBER_TYPE, QStringLiteral(PACKAGE_EMBER_NAME), qbaEmberImage}};
}

// Sizes the package, then lets assemble() fill it. The limit is tested on the 64-bit size before
// anything is allocated, because assemble() narrows that size to int and the offsets and lengths
// to 32 bits.
int ZX_PACKAGE_BUILDER::build()
{
    const QList<ZX_PACKAGE_ITEM> qlItems = itemList();
    const qint64 i64Size = packageSize(qlItems);
    if (i64Size > maxPackageSize) {
        return setError(
            zx_result::tooLarge,
            translated("ERROR: Package size(%1) out of the limit(%2).").arg(i64Size).arg(maxPackageSize));
    }

    // The allocation can fail even within the limit. Clearing the package first gives back
    // whatever was already held before the message is built.
    try {
        return assemble(qlItems, i64Size);
    } catch (const std::bad_alloc &) {
        qbaPackage.clear();
        return setError(zx_result::tooLarge,
                        translated("ERROR: Not enough memory for a package of %1 bytes.").arg(i64Size));
    }
}

int ZX_PACKAGE_BUILDER::assemble(const QList<ZX_PACKAGE_ITEM> &qlItems, qint64 i64Size)
{
    // Allocated whole and left as it comes: each byte is written once, the
    // payloads and their padding first, the headers once they are known.
    qbaPackage = QByteArray(static_cast<int>(i64Size), Qt::Uninitialized);
    zx_platform::adviseWholeWrite(qbaPackage.data(), i64Size);

    QList<ZX_PACKAGE_ENTRY> qlEntries;
    // Payloads start behind one header slot per item and one for the package header: two items
    // leave three slots free.
    qint64 i64Offset = PACKAGE_HEADER_SIZE * (qlItems.size() + 1);
    for (int i = 0; i < qlItems.size(); ++i) {
        const int i32Entry = appendEntry(qlItems.at(i), static_cast<uint32_t>(i), i64Offset, qlEntries);
        if (i32Entry != zx_result::ok)
            return i32Entry;
    }

    // The headers come last because they hold the CRCs and offsets found while copying. The block
    // must fill exactly the slots left free above; a longer one would overwrite the first payload.
    const QByteArray qbaHeaders = headerBlock(qlEntries);
    std::memcpy(qbaPackage.data(), qbaHeaders.constData(), static_cast<size_t>(qbaHeaders.size()));
    setErrorCode(zx_result::ok);
    return zx_result::ok;
}

// Must add up just as appendEntry() moves the offset on, since the buffer is allocated to this
// size and the copies are not checked against its end.
qint64 ZX_PACKAGE_BUILDER::packageSize(const QList<ZX_PACKAGE_ITEM> &qlItems)
{
    qint64 i64Size = PACKAGE_HEADER_SIZE * (qlItems.size() + 1);
    for (const ZX_PACKAGE_ITEM &item : qlItems)
        i64Size += paddedSize(item.data.size());
    return i64Size;
}

int ZX_PACKAGE_BUILDER::appendEntry(const ZX_PACKAGE_ITEM &item, uint32_t u32Index, qint64 &i64Offset,
                                    QList<ZX_PACKAGE_ENTRY> &qlEntries)
{
    const QByteArray qbaName = item.name.toUtf8();
    // The limit counts UTF-8 bytes, not characters: an "é" takes two. A name of exactly the limit
    // passes.
    if (qbaName.size() > PACKAGE_NAME_SIZE) {
        // fixed: emberwrap prints this text and build scripts compare it
        return setError(zx_result::nameTooLong,
                        translated("ERROR: File name(%1) length(%2) out of the limit(%3).")
                            .arg(item.name)
                            .arg(qbaName.size())
                            .arg(PACKAGE_NAME_SIZE));
    }

    // The one copy of each payload, then the fill up to the next boundary.
    // The CRC is taken from the copy: the package agrees with itself even
    // should the input's bytes change under it (a mapped file).
    uint8_t *pEntry = reinterpret_cast<uint8_t *>(qbaPackage.data()) + i64Offset;
    const size_t length = static_cast<size_t>(item.data.size());
    std::memcpy(pEntry, item.data.constData(), length);
    const qint64 i64Padded = paddedSize(item.data.size());
    // A payload that already ends on a boundary, an empty one included, gets no fill.
    std::memset(pEntry + length, PACKAGE_FILL_BYTE, static_cast<size_t>(i64Padded) - length);

    ZX_PACKAGE_ENTRY entry;
    entry.type = static_cast<uint8_t>(item.type);
    entry.data_crc = zx_crypto::crc16(pEntry, static_cast<uint32_t>(length));
    entry.offset = static_cast<uint32_t>(i64Offset);
    // The length, like the CRC, leaves out the fill, so a reader can tell where the payload ends.
    entry.length = static_cast<uint32_t>(length);
    entry.index = u32Index;
    entry.setName(qbaName);
    qlEntries.append(entry);
    i64Offset += i64Padded;
    return zx_result::ok;
}

QByteArray ZX_PACKAGE_BUILDER::headerBlock(const QList<ZX_PACKAGE_ENTRY> &qlEntries) const
{
    QByteArray qbaBlock;
    qbaBlock.reserve(PACKAGE_HEADER_SIZE * (qlEntries.size() + 1));
    for (int i = 0; i < qlEntries.size(); ++i) {
        ZX_PACKAGE_ENTRY entry = qlEntries.at(i);
        entry.index = static_cast<uint32_t>(i);
        QByteArray qbaEntry = entry.toBytes();
        // Each entry is scrambled on its own from the same start address, so one can be read
        // without those before it. Here the length comes before the address, the reverse of
        // vt62_crc_encode_blocks().
        zx_crypto::vt62_crc_encode(u16Key, reinterpret_cast<uint8_t *>(qbaEntry.data()), PACKAGE_HEADER_SIZE,
                                   PACKAGE_SCRAMBLE_ADDRESS);
        qbaBlock.append(qbaEntry);
    }

    ZX_PACKAGE_HEADER header;
    header.entry_count = static_cast<uint32_t>(qlEntries.size());
    header.file_size = static_cast<uint32_t>(qbaPackage.size());
    // Taken over the entries as scrambled, so a reader checks the table before descrambling it.
    header.table_crc = crcOf(qbaBlock);
    // Taken over the unscrambled header, and only after the count, size and table CRC are set,
    // since it has to cover their final values.
    header.header_crc = crcOf(header.toBytes(), PACKAGE_FH_CRC_START);

    // Serialized a second time so that the bytes now carry the header CRC.
    QByteArray qbaHeader = header.toBytes();
    zx_crypto::vt62_crc_encode(u16Key, reinterpret_cast<uint8_t *>(qbaHeader.data()), PACKAGE_HEADER_SIZE,
                               PACKAGE_SCRAMBLE_ADDRESS);
    return qbaHeader + qbaBlock;
}
