// SPDX-License-Identifier: Apache-2.0
// loupe's formats, detection and both printers on any file with any name
// (the first byte is the name's length, the name follows, the file is the
// rest). Both reports are written to memory and read back: the JSON report
// is strict JSON (a reader of its own), its "file" is the name with each
// byte that is no UTF-8 made U+FFFD, its "size" the file's, and "valid" is
// true exactly when its "faults" and the report's faults are empty; the
// text report is UTF-8 with no control character (C0 but its line ends,
// DEL, C1) whatever the name holds, and its "result" line says valid
// exactly when there are no faults.
#include "loupe.h"
#include "reference_json.h"
#include "zx_build_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace loupe;
using reference::JsonReader;
using reference::JsonValue;

namespace
{

[[noreturn]] void fail(const char *what, const std::string &report)
{
    std::fprintf(stderr, "fuzz_loupe: %s\n--- report ---\n%s\n---\n", what, report.c_str());
    std::abort();
}

// What print(stream) wrote.
template <typename Print> std::string written(Print print)
{
    char *buffer = NULL;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (stream == NULL)
        std::abort();
    if (print(stream) != 0)
        std::abort();
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The name as JSON must carry it: well-formed UTF-8 kept, every other byte
// U+FFFD.
REFERENCE_NO_COVERAGE std::string jsonName(const std::string &name)
{
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name.data());
    for (size_t i = 0; i < name.size();) {
        const size_t length = reference::utf8_length(p + i, name.size() - i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(name, i, length);
            i += length;
        }
    }
    return out;
}

void checkJson(const std::string &json, const std::string &name, size_t size, const Report &report)
{
    JsonValue root;
    if (!JsonReader(json.data(), json.size()).read(root) || root.type != JsonValue::OBJECT)
        fail("the JSON report is no JSON object", json);
    const JsonValue *file = root.member("file");
    if (file == NULL || file->type != JsonValue::STRING || file->text != jsonName(name))
        fail("the JSON report's \"file\" is not the name", json);
    const JsonValue *jsonSize = root.member("size");
    if (jsonSize == NULL || jsonSize->type != JsonValue::NUMBER || jsonSize->text != std::to_string(size))
        fail("the JSON report's \"size\" is not the file's", json);
    const JsonValue *valid = root.member("valid");
    const JsonValue *faults = root.member("faults");
    if (valid == NULL || valid->type != JsonValue::BOOLEAN || faults == NULL
        || faults->type != JsonValue::ARRAY)
        fail("the JSON report lacks \"valid\" or \"faults\"", json);
    if (faults->items.size() != report.faults.size())
        fail("the JSON report's \"faults\" are not the report's", json);
    if (valid->boolean != faults->items.empty())
        fail("\"valid\" does not say whether there are faults", json);
}

REFERENCE_NO_COVERAGE void checkText(const std::string &text, const Report &report)
{
    if (!reference::is_utf8(text))
        fail("the text report is no UTF-8", text);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
            fail("the text report holds a control character", text);
    }
    if (text.empty() || text.back() != '\n')
        fail("the text report does not end its last line", text);
    const size_t start = text.rfind('\n', text.size() - 2);
    const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
    if (last.compare(0, 6, "result") != 0)
        fail("the text report does not end with its result", text);
    const size_t word = last.find_first_not_of(' ', 6);
    const bool saysValid = word != std::string::npos && last.substr(word) == "valid\n";
    if (saysValid != report.faults.empty())
        fail("the text report's result does not say whether there are faults", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nameLength = data[0] < size - 1 ? data[0] : size - 1;
    std::string name(reinterpret_cast<const char *>(data) + 1, nameLength);
    name = name.c_str(); // a path ends at its first zero byte
    const Input in{name.c_str(), data + 1 + nameLength, size - 1 - nameLength};
    const Settings plain{ZX_PACKAGE_HEADER_KEY, Dictionary{NULL, 0, {}}};
    const Settings zeros{ZX_PACKAGE_HEADER_KEY, Dictionary{"zeros", 1000, std::vector<uint8_t>(1000, 0)}};
    const LoupeFormat formats[] = {FORMAT_UNKNOWN, FORMAT_PACKAGE, FORMAT_BANKS, FORMAT_PACKED};
    for (const LoupeFormat format : formats) {
        for (const Settings *given : {&plain, &zeros}) {
            Report report;
            inspect_file(in, format, *given, report);
            checkText(written([&](FILE *stream) { return print_text(stream, in, report, NULL); }), report);
            checkJson(written([&](FILE *stream) { return print_json(stream, in, report, NULL); }), name,
                      in.size, report);
        }
    }
    return 0;
}
