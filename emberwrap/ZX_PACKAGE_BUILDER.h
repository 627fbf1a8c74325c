// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_PACKAGE_FORMAT.h"
#include "zx_common.h"
#include "zx_results.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One input entry while a package is assembled; the data is shared, not copied.
struct ZX_PACKAGE_ITEM {
    int type = 0;
    QString name;
    QByteArray data;
};

// Builds a version-info package in memory: a scrambled file header, one
// scrambled header per entry, then each entry's data padded with 0xFF to 32
// bytes. Does no file I/O and prints nothing; failures come back as codes
// with the message in the inherited error record.
class ZX_PACKAGE_BUILDER : public zx_common
{
public:
    // Header key used when none is given: the build's setting.
    static const uint16_t defaultHeaderKey;

    explicit ZX_PACKAGE_BUILDER(uint16_t u16HeaderKey = defaultHeaderKey);

    // Returns -1 (nothing stored, message unchanged) for data shorter than 16
    // bytes or whose leading little-endian 32-bit value is below 0x0B5A1863.
    int setVersionInfo(const QByteArray &qbaData);

    // Stores the image; always 0.
    int setEmberImage(const QByteArray &qbaData);

    // Assembles the package. Returns 0, -14 when an entry name exceeds 16 UTF-8
    // bytes, or -5 when the package would not fit its 32-bit size field or
    // memory. The code is also kept in the error record.
    int build();

    // The assembled package; valid after build() returned 0 and while the
    // builder lives.
    const QByteArray &getPackageData() const { return qbaPackage; }

    // Largest package build() produces.
    static constexpr qint64 maxPackageSize = zx_result::maxBytes;

private:
    QList<ZX_PACKAGE_ITEM> itemList() const;
    static qint64 packageSize(const QList<ZX_PACKAGE_ITEM> &qlItems);
    int assemble(const QList<ZX_PACKAGE_ITEM> &qlItems, qint64 i64Size);
    // Copies the payload to i64Offset, pads it and moves i64Offset past it.
    int appendEntry(const ZX_PACKAGE_ITEM &item, uint32_t u32Index, qint64 &i64Offset,
                    QList<zx_package::ZX_PACKAGE_ENTRY> &qlEntries);
    QByteArray headerBlock(const QList<zx_package::ZX_PACKAGE_ENTRY> &qlEntries) const;

    uint16_t u16Key;
    QByteArray qbaVersionInfo;
    QByteArray qbaEmberImage;
    QByteArray qbaPackage;
};
