// squeezer's packer on any image, load address, dictionary and dictionary
// address in memory. A reader of its own reads the packed file back: the
// header holds the load address, the image's length, and the dictionary's
// length and address (0 and 0 without one); the block fills the rest of the
// file (one zero byte for an empty image) and LZ4_decompress_safe_usingDict
// with the dictionary's last 64 KiB gives back the image exactly; and loupe
// finds the file valid.
#include "format_packed.h"
#include "loupe.h"
#include "reference_formats.h"
#include "squeezer_pack.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_squeezer: %s\n", what);
    std::abort();
}

} // namespace

// The input: a byte whose top bit says "no dictionary" and whose low seven
// bits times 8 give the dictionary's length (cut to the bytes there are),
// the load address and the dictionary address (32 bits, little-endian), the
// dictionary, then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    const bool hasDict = (data[0] & 0x80) == 0;
    const uint32_t loadAddr = reference::le32(data + 1);
    const uint32_t dictAddr = reference::le32(data + 5);
    const size_t wanted = hasDict ? size_t(data[0] & 0x7F) * 8 : 0;
    const size_t dictSize = wanted < size - 9 ? wanted : size - 9;
    const uint8_t *dict = data + 9;
    const uint8_t *image = dict + dictSize;
    const size_t imageSize = size - 9 - dictSize;
    const SqueezerBytes input{image, imageSize, loadAddr, "image"};
    const SqueezerDict dictionary{dict, dictSize, dictSize, dictAddr, "dict"};
    SqueezerPacked packed;
    ToolError err;
    if (squeezer_pack(&input, hasDict ? &dictionary : NULL, &packed, &err) != SQUEEZER_OK) {
        std::fprintf(stderr, "squeezer failed (%d): %s\n", err.status, err.message);
        std::abort();
    }
    std::vector<uint8_t> file(PACKED_HEADER_SIZE);
    packed_encode_header(&packed.header, file.data());
    file.insert(file.end(), packed.block, packed.block + packed.block_size);
    squeezer_free(&packed);

    const reference::PackedFields got = reference::packed_fields(file.data());
    if (got.load_addr != loadAddr)
        fail("the load address is not the one given");
    if (got.uncompressed_size != imageSize)
        fail("the uncompressed size is not the image's");
    if (got.dict_size != (hasDict ? dictSize : 0) || got.dict_addr != (hasDict ? dictAddr : 0))
        fail("the dictionary's size or address is not the one given");
    const uint8_t *block = file.data() + 16;
    const size_t blockSize = file.size() - 16;
    if (imageSize == 0 && (blockSize != 1 || block[0] != 0))
        fail("an empty image's block is not one zero byte");
    std::vector<unsigned char> decoded(imageSize + 1);
    const size_t window = dictSize < 65536 ? dictSize : 65536;
    const int n = LZ4_decompress_safe_usingDict(
        reinterpret_cast<const char *>(block), reinterpret_cast<char *>(decoded.data()), int(blockSize),
        int(decoded.size()), reinterpret_cast<const char *>(dict + dictSize - window), int(window));
    if (n != int(imageSize) || !std::equal(image, image + imageSize, decoded.begin()))
        fail("the block does not decode to the image");

    const loupe::Dictionary given{hasDict ? "dict.bin" : NULL, hasDict ? dictSize : 0,
                                  std::vector<uint8_t>(dict + dictSize - window, dict + dictSize)};
    loupe::Report report;
    const loupe::Probe probe =
        loupe::inspect_packed(loupe::Input{"packed", file.data(), file.size()}, given, report);
    if (!probe.fits || !report.faults.empty())
        fail("loupe does not find the file valid");
    return 0;
}
