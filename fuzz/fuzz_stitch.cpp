// SPDX-License-Identifier: Apache-2.0
// stitch's number syntax against a reader written apart from it, and its
// linker on up to four banks in memory, each base and length taken from the
// input: it links exactly when every bank holds 1 to 65535 bytes whose CRC is
// not 0 and no header's CRC is 0, and then a reader of its own finds the bank
// count, each header's number, length, base, offset and both CRCs (computed
// bit by bit) as the format says, each bank's bytes where its offset points,
// and loupe's inspector finds the image valid.
#include "format_banks.h"
#include "loupe.h"
#include "reference_formats.h"
#include "stitch_link.h"
#include "tool_io.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Digit by digit: base from the prefix, stop at the first non-digit, refuse
// past 32 bits, minus as the 32-bit two's complement.
bool referenceNumber(const char *p, uint32_t *value)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t magnitude = 0;
    for (;; ++p) {
        const int c = std::tolower(static_cast<unsigned char>(*p));
        const unsigned digit = std::isdigit(c)    ? unsigned(c - '0')
                               : std::isxdigit(c) ? unsigned(c - 'a' + 10)
                                                  : 99;
        if (digit >= base)
            break;
        magnitude = magnitude * base + digit;
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    *value = negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
    return true;
}

void checkNumber(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size < 40 ? size : 40);
    text = text.c_str(); // up to the first zero byte
    uint32_t expected = 0, got = 0;
    const bool bExpected = referenceNumber(text.c_str(), &expected);
    if (tool_parse_u32(text.c_str(), &got) != (bExpected ? 1 : 0) || (bExpected && got != expected))
        std::abort();
}

[[noreturn]] void fail(const char *what, size_t k)
{
    std::fprintf(stderr, "fuzz_stitch: bank %zu: %s\n", k, what);
    std::abort();
}

// Whether the format lets these banks be linked, judged from the format's
// rules alone: lengths 1 to 65535, no bank and no header whose CRC is 0.
bool linkable(const std::vector<StitchBank> &banks, const std::vector<uint16_t> &crcs)
{
    uint32_t offset = uint32_t(banks.size() * 16);
    for (size_t k = 0; k < banks.size(); ++k) {
        const StitchBank &bank = banks[k];
        if (bank.length == 0 || bank.length > 65535 || crcs[k] == 0)
            return false;
        const uint32_t number = k == 0 ? uint32_t(banks.size()) : uint32_t(k - 1);
        const uint32_t fields[] = {number, uint32_t(bank.length), bank.base, offset};
        const int widths[] = {2, 2, 4, 4};
        uint8_t header[14];
        size_t at = 0;
        for (int f = 0; f < 4; ++f) {
            for (int b = 0; b < widths[f]; ++b)
                header[at++] = uint8_t(fields[f] >> (8 * b));
        }
        const uint16_t dataCrc = crcs[k];
        header[12] = uint8_t(dataCrc);
        header[13] = uint8_t(dataCrc >> 8);
        if (reference::crc16(header, 14) == 0)
            return false;
        offset += uint32_t(bank.length);
    }
    return true;
}

// The linked image read back field by field and compared with the banks.
void checkImage(const std::vector<uint8_t> &image, const std::vector<StitchBank> &banks,
                const std::vector<uint16_t> &crcs)
{
    const size_t count = banks.size();
    size_t total = 16 * count;
    for (const StitchBank &bank : banks)
        total += bank.length;
    if (image.size() != total || image.size() < 16)
        fail("the image's size is not the headers' and the banks'", 0);
    if (reference::bank_fields(image.data()).count_or_number != count)
        fail("the first header's count is not the bank count", 0);
    size_t offset = 16 * count;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t *at = image.data() + 16 * k;
        const reference::BankFields got = reference::bank_fields(at);
        const StitchBank &bank = banks[k];
        if (got.count_or_number != (k == 0 ? count : k - 1))
            fail("the header's count or number is wrong", k);
        if (got.length != bank.length)
            fail("the header's length is not the bank's", k);
        if (got.base != bank.base)
            fail("the header's base is not the bank's", k);
        if (got.offset != offset || size_t(got.offset) + got.length > image.size())
            fail("the header's offset is not where the bank's bytes are", k);
        if (got.data_crc != crcs[k] || got.data_crc == 0)
            fail("the header's data CRC is not the bank's", k);
        if (got.header_crc != reference::crc16(at, 14) || got.header_crc == 0)
            fail("the header's own CRC is wrong", k);
        if (!std::equal(bank.data, bank.data + bank.length, image.begin() + long(got.offset)))
            fail("the bytes at the header's offset are not the bank's", k);
        offset += bank.length;
    }
}

// The input: a count byte (1 to 4 banks in its low 2 bits), then for each
// bank a 32-bit base and a 16-bit length, little-endian, then the banks'
// bytes: a length is cut to the bytes left, and the last bank takes all that
// remain. With the count byte's top two bits set, the last bank is instead
// its length plus 1 bytes long (up to 65536, one past the format's limit),
// its bytes those that remain over and over, so that the longest banks are
// reached within a short input.
void checkLink(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const size_t count = data[0] % 4 + 1;
    const bool repeated = (data[0] & 0xC0) == 0xC0;
    const size_t table = 1 + 6 * count;
    if (size < table)
        return;
    std::vector<StitchBank> banks;
    std::vector<uint8_t> longest;
    size_t at = table;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t *entry = data + 1 + 6 * k;
        const size_t left = size - at;
        size_t length = reference::le16(entry + 4);
        if (repeated && k + 1 == count && left > 0) {
            longest.resize(length + 1);
            for (size_t i = 0; i < longest.size(); i += left)
                std::memcpy(&longest[i], data + at, longest.size() - i < left ? longest.size() - i : left);
            banks.push_back({reference::le32(entry), longest.data(), longest.size(), "bank"});
            break;
        }
        length = k + 1 == count || length > left ? left : length;
        banks.push_back({reference::le32(entry), data + at, length, "bank"});
        at += length;
    }
    std::vector<uint8_t> image(count * BANK_HEADER_SIZE);
    ToolError err;
    err.message[0] = '\0';
    const bool linked = stitch_link(banks.data(), count, image.data(), &err) == STITCH_OK;
    std::vector<uint16_t> crcs; // each bank's CRC, bit by bit
    for (const StitchBank &bank : banks)
        crcs.push_back(reference::crc16(bank.data, bank.length));
    if (linked != linkable(banks, crcs)) {
        std::fprintf(stderr, "fuzz_stitch: linked %d, the format says %d: %s\n", linked, !linked,
                     err.message);
        std::abort();
    }
    if (!linked)
        return;
    for (const StitchBank &bank : banks)
        image.insert(image.end(), bank.data, bank.data + bank.length);
    checkImage(image, banks, crcs);
    loupe::Report report;
    const loupe::Probe probe =
        loupe::inspect_banks(loupe::Input{"linked", image.data(), image.size()}, report);
    if (!probe.fits || !report.faults.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reference CRC's check value, the CRC of "123456789".
    static const bool crcChecked =
        reference::crc16(reinterpret_cast<const uint8_t *>("123456789"), 9) == 0x31C3;
    if (!crcChecked)
        std::abort();
    checkNumber(data, size);
    checkLink(data, size);
    return 0;
}
