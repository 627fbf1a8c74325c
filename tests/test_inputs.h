// SPDX-License-Identifier: Apache-2.0
#pragma once

// Stand-in inputs for the tools: a version-info file and firmware-like bytes.

#include <QByteArray>

// A version-info file of size bytes: the leading value 0x0B5A1863, then
// digits.
inline QByteArray versionInfo(int size)
{
    QByteArray qba = QByteArray::fromHex("63185a0b");
    for (int i = 4; i < size; ++i)
        qba.append(char('0' + i % 10));
    return qba;
}

// Firmware-like bytes that LZ4 shortens: words, text and runs of 0xFF.
inline QByteArray firmware(int size, int seed = 0)
{
    QByteArray qba;
    for (int i = 0; qba.size() < size; ++i) {
        qba.append(QByteArray::number(0x20001000 + i * 4 + seed, 16));
        qba.append(i % 5 == 0 ? QByteArray(16, '\xFF') : QByteArray("mov r0, #1;"));
    }
    qba.truncate(size);
    return qba;
}
