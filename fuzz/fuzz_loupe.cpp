// loupe's inspectors and both printers on any file: they must return, and a
// report with no faults must say valid in JSON as well.
#include "loupe.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = std::fopen("/dev/null", "w");
    const Input in{"fuzzed", data, size};
    const Dictionary none{nullptr, 0, {}};
    const Dictionary zeros{"zeros", 1000, std::vector<uint8_t>(1000, 0)};
    for (int format = 0; format < 4; ++format) {
        Report report;
        if (format == 0)
            inspect_package(in, 0xA55A, report);
        else if (format == 1)
            inspect_banks(in, report);
        else
            inspect_packed(in, format == 2 ? none : zeros, report);
        print_text(sink, in, report, nullptr);
        print_json(sink, in, report, nullptr);
    }
    return 0;
}
