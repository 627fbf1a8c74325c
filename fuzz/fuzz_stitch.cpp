// stitch's number syntax against a reader written apart from it, and its
// linker on up to four banks cut from the input: a linked image it writes
// must be valid to loupe's inspector.
#include "fuzz_support.h"
#include "loupe.h"
#include "stitch_link.h"
#include "tool_io.h"

#include <cctype>
#include <cstdint>
#include <cstring>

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
    std::vector<std::string> args{"stitch"};
    for (size_t k = 0; k < count; ++k) {
        const std::string path = fuzzPath("bank" + std::to_string(k));
        const size_t length = k + 1 < count ? chunk : size - 1 - chunk * k;
        putFile(path, data + 1 + chunk * k, length);
        args.push_back(std::to_string(0x8000 * (k + 1) + data[1]));
        args.push_back(path);
    }
    args.push_back(fuzzPath("linked.bin"));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    static StitchError err;
    if (stitch_run(static_cast<int>(argv.size()), argv.data(), &err) != STITCH_OK)
        return;
    const std::vector<unsigned char> linked = fileBytes(fuzzPath("linked.bin"));
    Report report;
    const Probe probe = inspect_banks(Input{"linked", linked.data(), linked.size()}, report);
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
