// SPDX-License-Identifier: Apache-2.0
// The CRC-16 on every path this build and processor have, against the
// bit-by-bit reference: the whole input's CRC; the input cut in two where its
// first two bytes say, the second part carried on from the first's CRC; and
// the input cut at up to 10 places its next bytes say into independent ranges
// (empty ones among them), their CRCs at once (zx_crc16_many), each the
// reference's and nothing past the last written.
#include "reference_formats.h"
#include "zx_checksum.h"

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint16_t whole = reference::crc16(data, size);
    const size_t cut = size >= 2 ? (size_t(data[0]) | size_t(data[1]) << 8) % (size + 1) : 0;
    const size_t count = size >= 3 ? data[2] % 11u : 0;
    std::vector<size_t> bounds{0, size};
    for (size_t i = 0; i < count; ++i)
        bounds.push_back(
            size >= 5 + 2 * i ? (size_t(data[3 + 2 * i]) | size_t(data[4 + 2 * i]) << 8) % (size + 1) : size);
    std::sort(bounds.begin(), bounds.end());
    // Ranges between neighbouring bounds, count of them from the first.
    std::vector<const uint8_t *> ranges;
    std::vector<size_t> lengths;
    std::vector<uint16_t> expected;
    for (size_t i = 0; i < count && i + 1 < bounds.size(); ++i) {
        ranges.push_back(data + bounds[i]);
        lengths.push_back(bounds[i + 1] - bounds[i]);
        expected.push_back(reference::crc16(data + bounds[i], bounds[i + 1] - bounds[i]));
    }

    static const ZxCrcPath paths[] = {ZX_CRC_PATH_SCALAR, ZX_CRC_PATH_SSSE3, ZX_CRC_PATH_AVX2};
    for (ZxCrcPath path : paths) {
        if (zx_crc16_set_path(path) != 0)
            continue;
        if (zx_crc16(data, size) != whole)
            abort();
        if (zx_crc16_update(zx_crc16(data, cut), data + cut, size - cut) != whole)
            abort();
        std::vector<uint16_t> crcs(ranges.size() + 1, 0xBEEF);
        zx_crc16_many(ranges.data(), lengths.data(), crcs.data(), ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i)
            if (crcs[i] != expected[i])
                abort();
        if (crcs[ranges.size()] != 0xBEEF)
            abort();
    }
    zx_crc16_set_path(ZX_CRC_PATH_AUTO);
    return 0;
}
