// squeezer's packer on any image and dictionary (the first byte sets how
// many of the rest form the dictionary): the block must decode back to the
// image with the dictionary's last 64 KiB, and loupe must find it valid.
#include "fuzz_support.h"
#include "loupe.h"
#include "squeezer_pack.h"

#include <lz4.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t dictSize = size_t(data[0]) * 4 < size - 1 ? size_t(data[0]) * 4 : size - 1;
    const uint8_t *dict = data + 1;
    const uint8_t *image = data + 1 + dictSize;
    const size_t imageSize = size - 1 - dictSize;
    putFile(fuzzPath("dict.bin"), dict, dictSize);
    putFile(fuzzPath("image.bin"), image, imageSize);
    std::string args[] = {
        "squeezer", fuzzPath("image.bin"), fuzzPath("packed.bin"), "0", "0x1000", fuzzPath("dict.bin"),
        "0x2000"};
    char *argv[7];
    for (int i = 0; i < 7; ++i)
        argv[i] = &args[i][0];
    static SqueezerResult result;
    if (squeezer_run(7, argv, &result) != SQUEEZER_OK) {
        std::fprintf(stderr, "squeezer failed (%d): %s\n", int(result.status), result.message);
        std::abort();
    }

    const std::vector<unsigned char> packed = fileBytes(fuzzPath("packed.bin"));
    std::vector<unsigned char> decoded(imageSize + 1);
    const size_t window = dictSize < 65536 ? dictSize : 65536;
    const int n = LZ4_decompress_safe_usingDict(
        reinterpret_cast<const char *>(packed.data()) + 16, reinterpret_cast<char *>(decoded.data()),
        int(packed.size() - 16), int(imageSize), reinterpret_cast<const char *>(dict + dictSize - window),
        int(window));
    if (n != int(imageSize) || !std::equal(image, image + imageSize, decoded.begin()))
        std::abort();

    Dictionary given{"dict.bin", dictSize, std::vector<uint8_t>(dict + dictSize - window, dict + dictSize)};
    Report report;
    const Probe probe = inspect_packed(Input{"packed", packed.data(), packed.size()}, given, report);
    if (!probe.fits || !report.faults.empty())
        std::abort();
    return 0;
}
