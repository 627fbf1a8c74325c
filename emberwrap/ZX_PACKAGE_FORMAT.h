#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

// The version-info package's two 32-byte headers, described once. Both are
// shown here in their plain form; in a package each is scrambled on its own.
// All fields are little-endian.
namespace zx_package {

constexpr int headerSize = 32;
constexpr int nameSize = 16;
constexpr int dataAlignment = 32;
constexpr uint8_t fillByte = 0xFF;
constexpr uint32_t scrambleAddress = 0;
// Lowest accepted leading value of a version-info file.
constexpr uint32_t minVersionInfoMagic = 0x0B5A1863;
constexpr int minVersionInfoSize = 16;

// File header: reserved(4) headerCrc(2) tableCrc(2) fileSize(4) entryCount(4) reserved(16).
struct ZX_PACKAGE_HEADER
{
    static constexpr int headerCrcOffset = 4;
    static constexpr int tableCrcOffset = 6;
    static constexpr int fileSizeOffset = 8;
    static constexpr int entryCountOffset = 12;
    // headerCrc covers bytes 6 to 31 of the plain header.
    static constexpr int headerCrcStart = 6;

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
struct ZX_PACKAGE_ENTRY
{
    static constexpr int typeOffset = 0;
    static constexpr int dataCrcOffset = 2;
    static constexpr int offsetOffset = 4;
    static constexpr int lengthOffset = 8;
    static constexpr int indexOffset = 12;
    static constexpr int nameOffset = 16;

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
