// squeezer's packer on any image and dictionary in memory (the first byte
// sets how many of the rest form the dictionary): the block must decode back
// to the image with the dictionary's last 64 KiB, and loupe must find it
// valid.
#include "format_packed.h"
#include "loupe.h"
#include "squeezer_pack.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t dictSize = size_t(data[0]) * 4 < size - 1 ? size_t(data[0]) * 4 : size - 1;
    const uint8_t *dict = data + 1;
    const uint8_t *image = data + 1 + dictSize;
    const size_t imageSize = size - 1 - dictSize;
    const SqueezerBytes input{image, imageSize, 0x1000, "image"};
    const SqueezerDict dictionary{dict, dictSize, dictSize, 0x2000, "dict"};
    SqueezerPacked packed;
    ToolError err;
    if (squeezer_pack(&input, &dictionary, &packed, &err) != SQUEEZER_OK) {
        std::fprintf(stderr, "squeezer failed (%d): %s\n", err.status, err.message);
        std::abort();
    }
    std::vector<uint8_t> file(PACKED_HEADER_SIZE);
    packed_encode_header(&packed.header, file.data());
    file.insert(file.end(), packed.block, packed.block + packed.block_size);
    squeezer_free(&packed);

    std::vector<unsigned char> decoded(imageSize + 1);
    const size_t window = dictSize < 65536 ? dictSize : 65536;
    const int n = LZ4_decompress_safe_usingDict(
        reinterpret_cast<const char *>(file.data()) + 16, reinterpret_cast<char *>(decoded.data()),
        int(file.size() - 16), int(imageSize), reinterpret_cast<const char *>(dict + dictSize - window),
        int(window));
    if (n != int(imageSize) || !std::equal(image, image + imageSize, decoded.begin()))
        std::abort();

    const loupe::Dictionary given{"dict.bin", dictSize,
                                  std::vector<uint8_t>(dict + dictSize - window, dict + dictSize)};
    loupe::Report report;
    const loupe::Probe probe =
        loupe::inspect_packed(loupe::Input{"packed", file.data(), file.size()}, given, report);
    if (!probe.fits || !report.faults.empty())
        std::abort();
    return 0;
}
