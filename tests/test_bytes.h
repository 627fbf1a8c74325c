// SPDX-License-Identifier: Apache-2.0
#pragma once

// Little-endian field readers for checking output bytes.

#include <QByteArray>

#include <cstdint>

inline uint32_t le32(const QByteArray &qba, int at)
{
    return uint32_t(uint8_t(qba[at])) | uint32_t(uint8_t(qba[at + 1])) << 8
           | uint32_t(uint8_t(qba[at + 2])) << 16 | uint32_t(uint8_t(qba[at + 3])) << 24;
}

inline uint16_t le16(const QByteArray &qba, int at)
{
    return uint16_t(uint8_t(qba[at]) | uint8_t(qba[at + 1]) << 8);
}
