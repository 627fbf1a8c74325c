// stitch's number syntax against a reader written apart from it, and its
// linker on up to four banks cut from the input, in memory: a linked image it
// makes must be valid to loupe's inspector.
#include "format_banks.h"
#include "loupe.h"
#include "stitch_link.h"
#include "tool_io.h"

#include <cctype>
#include <cstdint>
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

void checkLink(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const size_t count = data[0] % 4 + 1;
    const size_t chunk = (size - 1) / count;
    std::vector<StitchBank> banks;
    for (size_t k = 0; k < count; ++k) {
        const size_t length = k + 1 < count ? chunk : size - 1 - chunk * k;
        banks.push_back({uint32_t(0x8000 * (k + 1) + data[1]), data + 1 + chunk * k, length, "bank"});
    }
    std::vector<uint8_t> image(count * BANK_HEADER_SIZE);
    ToolError err;
    if (stitch_link(banks.data(), count, image.data(), &err) != STITCH_OK)
        return;
    for (const StitchBank &bank : banks)
        image.insert(image.end(), bank.data, bank.data + bank.length);
    loupe::Report report;
    const loupe::Probe probe =
        loupe::inspect_banks(loupe::Input{"linked", image.data(), image.size()}, report);
    if (!probe.fits || !report.faults.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkNumber(data, size);
    checkLink(data, size);
    return 0;
}
