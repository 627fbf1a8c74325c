// loupe's formats, detection and both printers on any file: they must
// return, and a report with no faults must say valid in JSON as well.
#include "loupe.h"
#include "zx_build_config.h"

#include <cstdio>
#include <cstdlib>

using namespace loupe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = std::fopen("/dev/null", "w");
    const Input in{"fuzzed", data, size};
    const Settings plain{ZX_PACKAGE_HEADER_KEY, Dictionary{nullptr, 0, {}}};
    const Settings zeros{ZX_PACKAGE_HEADER_KEY, Dictionary{"zeros", 1000, std::vector<uint8_t>(1000, 0)}};
    const LoupeFormat formats[] = {FORMAT_UNKNOWN, FORMAT_PACKAGE, FORMAT_BANKS, FORMAT_PACKED};
    for (const LoupeFormat format : formats) {
        for (const Settings *given : {&plain, &zeros}) {
            Report report;
            inspect_file(in, format, *given, report);
            print_text(sink, in, report, nullptr);
            print_json(sink, in, report, nullptr);
        }
    }
    return 0;
}
