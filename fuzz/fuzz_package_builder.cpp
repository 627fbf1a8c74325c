// SPDX-License-Identifier: Apache-2.0
// The package builder on any pair of inputs (the first byte sets how many
// of the rest form the version info): it takes the version info exactly when
// it holds at least 16 bytes whose leading little-endian value is at least
// 0x0B5A1863, and then builds. The suite's own reader (its own keystream,
// bit-by-bit CRCs) decodes what it built under the same key into a file
// header for two entries and the file's size, three headers and both
// payloads each padded with 0xFF to 32 bytes; entry 0 is "version" of type 0
// at offset 96, entry 1 "ember" of type 1 right after it, each as long as its
// input and holding exactly its bytes; and loupe's inspector finds the
// package valid.
#include "ZX_PACKAGE_BUILDER.h"
#include "loupe.h"

#include "../tests/package_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

const uint16_t kKey = 0x1D2C;

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz_package_builder: %s %s\n", what, qPrintable(detail));
    std::abort();
}

uint32_t padded(int size)
{
    return uint32_t(size + 31) / 32 * 32;
}

void checkEntry(const QByteArray &file, const test_decoder::Entry &entry, int type, const char *name,
                uint32_t offset, const QByteArray &payload)
{
    if (entry.type != type || entry.name != name)
        fail("entry type or name", QString::number(entry.type) + ' ' + QString::fromLatin1(entry.name));
    if (entry.offset != offset || entry.length != uint32_t(payload.size()))
        fail("entry offset or length", QString("%1 %2").arg(entry.offset).arg(entry.length));
    if (file.mid(int(entry.offset), int(entry.length)) != payload)
        fail("payload bytes differ", QString::fromLatin1(name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t versionSize = data[0] < size - 1 ? data[0] : size - 1;
    const QByteArray version(reinterpret_cast<const char *>(data + 1), static_cast<int>(versionSize));
    const QByteArray ember(reinterpret_cast<const char *>(data + 1 + versionSize),
                           static_cast<int>(size - 1 - versionSize));
    ZX_PACKAGE_BUILDER builder(kKey);
    const bool acceptable = version.size() >= 16 && le32(version, 0) >= 0x0B5A1863u;
    if ((builder.setVersionInfo(version) == 0) != acceptable)
        fail("version info taken or refused against the rule");
    if (!acceptable)
        return 0;
    if (builder.setEmberImage(ember) != 0 || builder.build() != 0)
        fail("build refused");
    const QByteArray &package = builder.getPackageData();

    test_decoder::Package pkg;
    QString qsProblem;
    if (!test_decoder::decode(package, kKey, pkg, qsProblem))
        fail("decode:", qsProblem);
    const uint32_t emberOffset = 96 + padded(version.size());
    if (pkg.entryCount != 2 || pkg.entries.size() != 2 || pkg.fileSize != emberOffset + padded(ember.size()))
        fail("entry count or file size", QString("%1 %2").arg(pkg.entryCount).arg(pkg.fileSize));
    checkEntry(package, pkg.entries[0], 0, "version", 96, version);
    checkEntry(package, pkg.entries[1], 1, "ember", emberOffset, ember);

    const loupe::Input in{"package", reinterpret_cast<const uint8_t *>(package.constData()),
                          size_t(package.size())};
    loupe::Report report;
    const loupe::Probe probe = loupe::inspect_package(in, kKey, report);
    // An empty ember image is the one thing loupe reports that the builder
    // itself accepts (the command refuses it before).
    const bool emptyEmber = ember.isEmpty() && report.faults.size() == 1;
    if (!probe.fits || (!report.faults.empty() && !emptyEmber))
        fail("loupe finds faults");
    return 0;
}
