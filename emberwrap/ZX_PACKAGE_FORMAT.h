// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "format_package.h"

#include <QByteArray>

#include <cstring>

// The version-info package's two 32-byte headers in their plain form, as Qt
// byte arrays: the structs of format_package.h, which loupe reads with too,
// wrapped. In a package each header is scrambled on its own.
namespace zx_package
{

struct ZX_PACKAGE_HEADER : PackageHeader {
    ZX_PACKAGE_HEADER() : PackageHeader{0, 0, 0, 0} {}

    QByteArray toBytes() const
    {
        QByteArray qba(PACKAGE_HEADER_SIZE, '\0');
        package_encode_header(this, reinterpret_cast<uint8_t *>(qba.data()));
        return qba;
    }
};

struct ZX_PACKAGE_ENTRY : PackageEntry {
    ZX_PACKAGE_ENTRY() : PackageEntry{} {}

    // UTF-8, at most PACKAGE_NAME_SIZE bytes; zero-filled when stored.
    void setName(const QByteArray &qbaName)
    {
        std::memset(name, 0, sizeof name);
        std::memcpy(name, qbaName.constData(), qMin<size_t>(size_t(qbaName.size()), sizeof name));
    }

    QByteArray toBytes() const
    {
        QByteArray qba(PACKAGE_HEADER_SIZE, '\0');
        package_encode_entry(this, reinterpret_cast<uint8_t *>(qba.data()));
        return qba;
    }
};

} // namespace zx_package
