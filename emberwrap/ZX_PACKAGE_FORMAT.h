#pragma once

#include "format_package.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

// The version-info package's two 32-byte headers in their plain form, built
// on the layout that loupe reads too (format_package.h); in a package each is
// scrambled on its own. All fields are little-endian.
namespace zx_package
{

constexpr int headerSize = PACKAGE_HEADER_SIZE;
constexpr int nameSize = PACKAGE_NAME_SIZE;
constexpr int dataAlignment = PACKAGE_ALIGNMENT;
constexpr uint8_t fillByte = PACKAGE_FILL_BYTE;
constexpr uint32_t scrambleAddress = PACKAGE_SCRAMBLE_ADDRESS;
// Lowest accepted leading value of a version-info file.
constexpr uint32_t minVersionInfoMagic = PACKAGE_MIN_VERSION_MAGIC;
constexpr int minVersionInfoSize = PACKAGE_MIN_VERSION_SIZE;

// File header: reserved(4) headerCrc(2) tableCrc(2) fileSize(4) entryCount(4) reserved(16).
struct ZX_PACKAGE_HEADER {
    static constexpr int headerCrcOffset = PACKAGE_FH_HEADER_CRC;
    static constexpr int tableCrcOffset = PACKAGE_FH_TABLE_CRC;
    static constexpr int fileSizeOffset = PACKAGE_FH_FILE_SIZE;
    static constexpr int entryCountOffset = PACKAGE_FH_ENTRY_COUNT;
    // headerCrc covers bytes 6 to 31 of the plain header.
    static constexpr int headerCrcStart = PACKAGE_FH_CRC_START;

    uint16_t headerCrc = 0;
    uint16_t tableCrc = 0;
    uint32_t fileSize = 0;
    uint32_t entryCount = 0;

    QByteArray toBytes() const
    {
        QByteArray qba(headerSize, '\0');
        auto *p = reinterpret_cast<uchar *>(qba.data());
        qToLittleEndian(headerCrc, p + headerCrcOffset);
        qToLittleEndian(tableCrc, p + tableCrcOffset);
        qToLittleEndian(fileSize, p + fileSizeOffset);
        qToLittleEndian(entryCount, p + entryCountOffset);
        return qba;
    }
};

// Entry header: type(1) reserved(1) dataCrc(2) offset(4) length(4) index(4) name(16).
struct ZX_PACKAGE_ENTRY {
    static constexpr int typeOffset = PACKAGE_EH_TYPE;
    static constexpr int dataCrcOffset = PACKAGE_EH_DATA_CRC;
    static constexpr int offsetOffset = PACKAGE_EH_OFFSET;
    static constexpr int lengthOffset = PACKAGE_EH_LENGTH;
    static constexpr int indexOffset = PACKAGE_EH_INDEX;
    static constexpr int nameOffset = PACKAGE_EH_NAME;

    uint8_t type = 0;
    uint16_t dataCrc = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t index = 0;
    QByteArray name; // UTF-8, at most nameSize bytes; zero-filled when stored

    QByteArray toBytes() const
    {
        QByteArray qba(headerSize, '\0');
        auto *p = reinterpret_cast<uchar *>(qba.data());
        p[typeOffset] = type;
        qToLittleEndian(dataCrc, p + dataCrcOffset);
        qToLittleEndian(offset, p + offsetOffset);
        qToLittleEndian(length, p + lengthOffset);
        qToLittleEndian(index, p + indexOffset);
        qba.replace(nameOffset, name.size(), name);
        return qba;
    }
};

} // namespace zx_package
