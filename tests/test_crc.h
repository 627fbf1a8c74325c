// SPDX-License-Identifier: Apache-2.0
#pragma once

// CRC-16/XMODEM computed bit by bit: the tests' own oracle, written apart
// from the table-driven routines of the programs.

#include <QByteArray>

#include <cstdint>

namespace test_crc
{

inline uint16_t xmodem(const QByteArray &qba, int from = 0, int length = -1)
{
    if (length < 0)
        length = qba.size() - from;
    uint16_t crc = 0;
    for (int i = from; i < from + length; ++i) {
        crc ^= uint16_t(uint8_t(qba[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

} // namespace test_crc
