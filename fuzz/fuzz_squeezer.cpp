// SPDX-License-Identifier: Apache-2.0
// squeezer's packer on any image, load address, dictionary (short, or
// longer than the 64 KiB a block can use) and dictionary address in memory.
// A reader of its own reads the packed file back: the header holds the load
// address, the image's length, and the dictionary's length and address (0
// and 0 without one); the block fills the rest of the file (one zero byte
// for an empty image), and LZ4_decompress_safe_usingDict with the
// dictionary's last 64 KiB gives back the image exactly; and loupe finds
// the file valid.
#include "format_packed.h"
#include "loupe.h"
#include "reference_formats.h"
#include "squeezer_pack.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_squeezer: %s\n", what);
    std::abort();
}

} // namespace

// The input: a byte whose top bit says "no dictionary", whose next bit says
// "a long dictionary", and whose low six bits times 8 give how many bytes the
// dictionary takes (cut to the bytes there are); the load address and the
// dictionary address (32 bits, little-endian); the dictionary's bytes; then
// the image. A long dictionary is its bytes over and over, 65536 + 4099
// bytes in all, so that the window of its last 64 KiB is not its start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    const bool hasDict = (data[0] & 0x80) == 0;
    const uint32_t loadAddr = reference::le32(data + 1);
    const uint32_t dictAddr = reference::le32(data + 5);
    const size_t wanted = hasDict ? size_t(data[0] & 0x3F) * 8 : 0;
    const size_t taken = wanted < size - 9 ? wanted : size - 9;
    const uint8_t *image = data + 9 + taken;
    const size_t imageSize = size - 9 - taken;
    std::vector<uint8_t> longDict;
    if ((data[0] & 0x40) != 0 && taken > 0) {
        longDict.resize(65536 + 4099);
        for (size_t i = 0; i < longDict.size(); i += taken)
            std::memcpy(&longDict[i], data + 9, longDict.size() - i < taken ? longDict.size() - i : taken);
    }
    const uint8_t *dict = longDict.empty() ? data + 9 : longDict.data();
    const size_t dictSize = longDict.empty() ? taken : longDict.size();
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
