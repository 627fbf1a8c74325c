// SPDX-License-Identifier: Apache-2.0
// The package builder on any pair of inputs (the first byte sets how many
// of the rest form the version info): whatever it builds, loupe's inspector
// must find valid under the same key.
#include "ZX_PACKAGE_BUILDER.h"
#include "loupe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t versionSize = data[0] < size - 1 ? data[0] : size - 1;
    const QByteArray version(reinterpret_cast<const char *>(data + 1), static_cast<int>(versionSize));
    const QByteArray ember(reinterpret_cast<const char *>(data + 1 + versionSize),
                           static_cast<int>(size - 1 - versionSize));
    ZX_PACKAGE_BUILDER builder(0x1D2C);
    if (builder.setVersionInfo(version) != 0 || builder.setEmberImage(ember) != 0 || builder.build() != 0)
        return 0;
    const QByteArray &package = builder.getPackageData();
    const loupe::Input in{"package", reinterpret_cast<const uint8_t *>(package.constData()),
                          size_t(package.size())};
    loupe::Report report;
    const loupe::Probe probe = loupe::inspect_package(in, 0x1D2C, report);
    // An empty ember image is the one thing loupe reports that the builder
    // itself accepts (the command refuses it before).
    const bool emptyEmber = ember.isEmpty() && report.faults.size() == 1;
    if (!probe.fits || (!report.faults.empty() && !emptyEmber))
        std::abort();
    return 0;
}
