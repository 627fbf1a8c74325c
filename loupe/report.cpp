// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "tool_console.h"
#include "tool_io.h"
#include "zx_build_config.h"

#include <stdarg.h>
#include <string.h>

namespace loupe
{

// Collects the findings about an input file in a Report and renders that report as plain text or
// as JSON. The add_ functions append faults and warnings whose messages begin with the place they
// concern, and the _value functions wrap single results with a key for JSON and a label for text.
// print_text() and print_json() only read the report and build their whole output in one string
// before write_text() sends it. Strings that may hold arbitrary bytes are made displayable by
// printable() for text and by json_string() for JSON, and both rely on utf8_sequence_length() to
// tell well-formed characters from stray bytes.
std::string vstrf(const char *format, va_list args)
{
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args
    // intact for the pass that writes.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(NULL, 0, format, again);
    va_end(again);
    // A negative length means the format failed, and the result is then an empty string. Otherwise
    // the string gets exactly the measured size, and the second vsnprintf() puts its closing NUL
    // on the string's own terminator.
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], (size_t)length + 1, format, args);
    return text;
}

std::string strf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vstrf(format, args);
    va_end(args);
    return text;
}

// number goes in unformatted. The kind decides later how it is written, so the same value can
// appear as hexadecimal in text and as a decimal with a hexadecimal companion in JSON.
Value number_value(const char *key, const char *label, uint64_t number, enum ValueKind kind,
                   enum ValueCheck check)
{
    return Value{key, label, kind, number, std::string(), check};
}

Value text_value(const char *key, const char *label, const std::string &text)
{
    return Value{key, label, VALUE_TEXT, 0, text, CHECK_NONE};
}

// A missing text differs between the outputs: the text report shows phrase, while json_value()
// sees absent and writes null. Scripts thus never have to recognise the phrase.
Value optional_text_value(const char *key, const char *label, bool present, const std::string &text,
                          const char *phrase)
{
    Value value{key, label, VALUE_TEXT, 0, present ? text : std::string(phrase), CHECK_NONE};
    value.absent = !present;
    return value;
}

// The percentage travels in real and number stays 0, so code that handles this kind has to read
// real.
Value percent_value(const char *key, const char *label, double percent)
{
    Value value{key, label, VALUE_PERCENT, 0, std::string(), CHECK_NONE};
    value.real = percent;
    return value;
}

// Shared end of the four add_ functions for faults. An offset of -1 stands for no known position,
// and stored and computed count only when has_values is true; json_fault() turns both cases into
// null.
static void push_fault(Report &report, const std::string &where, const char *field, int64_t offset,
                       bool has_values, enum ValueKind kind, uint64_t stored, uint64_t computed,
                       const char *format, va_list args)
{
    // failed_probe() cuts the prefix off again by its length, so the separator must stay exactly
    // two characters long.
    Fault fault{where, field, has_values, kind, stored, computed, where + ": " + vstrf(format, args), offset};
    report.faults.push_back(fault);
}

void add_fault(Report &report, const std::string &where, const char *field, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    push_fault(report, where, field, -1, false, VALUE_NUMBER, 0, 0, format, args);
    va_end(args);
}

// Same as add_fault(), but with the byte position that JSON gives as "offset".
void add_fault_at(Report &report, const std::string &where, const char *field, int64_t offset,
                  const char *format, ...)
{
    va_list args;
    va_start(args, format);
    push_fault(report, where, field, offset, false, VALUE_NUMBER, 0, 0, format, args);
    va_end(args);
}

// kind tells how stored and computed are to be read: a hexadecimal kind makes json_fault() add
// "stored_hex" and "computed_hex" next to the decimal numbers.
void add_value_fault(Report &report, const std::string &where, const char *field, enum ValueKind kind,
                     uint64_t stored, uint64_t computed, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    push_fault(report, where, field, -1, true, kind, stored, computed, format, args);
    va_end(args);
}

void add_value_fault_at(Report &report, const std::string &where, const char *field, int64_t offset,
                        enum ValueKind kind, uint64_t stored, uint64_t computed, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    push_fault(report, where, field, offset, true, kind, stored, computed, format, args);
    va_end(args);
}

// Warnings are kept apart from faults, so they change neither the result line nor "valid" nor the
// status.
void add_warning(Report &report, const std::string &where, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report.warnings.push_back(Warning{where, where + ": " + vstrf(format, args)});
    va_end(args);
}

// The sum is made in 64 bits because two 32-bit numbers can wrap: offset 0xFFFFFFFF with length 2
// gives 0x100000001 here, but would give 1 in 32 bits and seem to fit. Data that ends exactly at
// the end of the file is inside.
bool data_inside(const Input &in, uint32_t offset, uint32_t length)
{
    return (uint64_t)offset + length <= in.size;
}

// The range is tested before the CRC, since a CRC means nothing for data that is not wholly there.
// computed is therefore ignored when the range fails, and the fault is then about the length, not
// the CRC.
enum ValueCheck check_data_crc(Report &report, const Input &in, const std::string &where, uint32_t offset,
                               uint32_t length, uint16_t stored, uint16_t computed, size_t crc_at,
                               size_t length_at)
{
    if (!data_inside(in, offset, length)) {
        // The bytes that are really there: in a file of 100 bytes, offset 90 leaves 10. An offset
        // at or past the end gives 0, because the unsigned subtraction would otherwise wrap to a
        // huge number.
        const uint64_t available = offset < in.size ? in.size - offset : 0;
        add_value_fault_at(report, where, "length", (int64_t)length_at, VALUE_NUMBER, length, available,
                           "data at 0x%08X, %u bytes long, runs past the end of the file (%zu bytes)", offset,
                           length, in.size);
        // The CRC was not judged, so its value is shown with neither "ok" nor "FAULT".
        return CHECK_NONE;
    }
    if (computed != stored)
        add_value_fault_at(report, where, "data_crc", (int64_t)crc_at, VALUE_HEX16, stored, computed,
                           "data CRC at 0x%08zX is 0x%04X, the data gives 0x%04X", crc_at, stored, computed);
    return computed == stored ? CHECK_OK : CHECK_FAULT;
}

// The report must already hold a fault, since back() on an empty vector is undefined. The fault
// added last is taken as the cause.
Probe failed_probe(const Report &report, int closeness)
{
    /* The file and its first header go without saying in the line a format
     * gets when the file fits none; other places are named. */
    const Fault &cause = report.faults.back();
    const bool said = cause.where == "file" || cause.where == "file header" || cause.where == "header";
    // Drops the place and the ": " that push_fault() put in front: for "header: bad size" the cut
    // is 6 + 2 = 8 characters, which leaves "bad size".
    const std::string reason = said ? cause.message.substr(cause.where.size() + 2) : cause.message;
    return Probe{false, closeness, reason, cause};
}

/* ---- text ---- */

/* Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong
 * forms, no surrogates, nothing above U+10FFFF), or 0. */
static size_t utf8_sequence_length(const unsigned char *p, size_t left)
{
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; /* range of the second byte */
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        // The second byte's range is what keeps out overlong forms and surrogates: E0 80 80 fails
        // the lower limit of 0xA0, and ED A0 80, which would be U+D800, fails the upper limit of
        // 0x9F.
        low = p[0] == 0xE0 ? 0xA0 : 0x80;
        high = p[0] == 0xED ? 0x9F : 0xBF;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4;
        low = p[0] == 0xF0 ? 0x90 : 0x80;
        high = p[0] == 0xF4 ? 0x8F : 0xBF;
    }
    // The order matters: length is compared with left before p[1] is read, so a lead byte at the
    // very end of the text does not cause a read past it. ASCII bytes also end here with 0, so
    // callers handle those themselves.
    if (length == 0 || length > left || p[1] < low || p[1] > high)
        return 0;
    // The bytes after the second have no special ranges, so it is enough that their top two bits
    // are 10.
    for (size_t i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

/* A C1 control character (U+0080..U+009F): terminals act on some of them. */
static bool is_c1(const unsigned char *p, size_t sequence)
{
    return sequence == 2 && p[0] == 0xC2 && p[1] < 0xA0;
}

// Makes text fit for a terminal: printable ASCII and well-formed UTF-8 pass unchanged, while
// control characters and stray bytes become \xNN. A newline turns into \x0A, so one string cannot
// spread over several lines. A backslash is copied as it is, so applying the function twice gives
// the same result as once.
std::string printable(const std::string &text)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)text.data();
    for (size_t i = 0; i < text.size();) {
        // A malformed byte gives 0 here and falls through to the escape branch below.
        const size_t sequence = p[i] >= 0x80 ? utf8_sequence_length(p + i, text.size() - i) : 1;
        if (sequence == 1 && p[i] >= 0x20 && p[i] != 0x7F) {
            out += (char)p[i++];
        } else if (sequence > 1 && !is_c1(p + i, sequence)) {
            out.append(text, i, sequence);
            i += sequence;
        } else {
            // The end is fixed before i moves. A C1 character has both its bytes escaped, so
            // U+009B becomes \xC2\x9B, whereas a malformed sequence gives up one byte only and
            // decoding starts afresh at the next.
            for (const size_t end = i + (sequence > 1 ? sequence : 1); i < end; ++i)
                out += strf("\\x%02X", p[i]);
        }
    }
    return out;
}

std::string shown(const std::string &text)
{
    return printable(text);
}

// An escape is longer than the byte it replaces, so the two strings are equal exactly when nothing
// needed escaping.
bool is_printable(const std::string &text)
{
    return printable(text) == text;
}

// Gives the bare value without the percent sign or check mark, which shown() adds. The widths of
// the hexadecimal forms are minimums: 0x123 with VALUE_HEX8 is written in full, not cut to two
// digits.
std::string value_text(const Value &value)
{
    switch (value.kind) {
    case VALUE_NUMBER:
        return strf("%llu", (unsigned long long)value.number);
    case VALUE_HEX8:
        return strf("0x%02llX", (unsigned long long)value.number);
    case VALUE_HEX16:
        return strf("0x%04llX", (unsigned long long)value.number);
    case VALUE_HEX32:
        return strf("0x%08llX", (unsigned long long)value.number);
    case VALUE_PERCENT:
        return strf("%.1f", value.real);
    case VALUE_TEXT:
        break;
    }
    return value.text;
}

// Escapes the value before the marks are added. The marks count as part of the cell, so
// print_table() measures them too.
static std::string shown(const Value &value)
{
    std::string text = printable(value_text(value)) + (value.kind == VALUE_PERCENT ? "%" : "");
    if (value.check == CHECK_OK)
        text += " ok";
    else if (value.check == CHECK_FAULT)
        text += " FAULT";
    return text;
}

// Pads the label to width, but does not cut a longer one. The text goes through %s, which stops at
// a NUL byte; printable() turns such a byte into \x00, so escaped text is not cut short.
static void print_labelled(std::string &out, size_t width, const char *label, const std::string &text)
{
    out += strf("%-*s  %s\n", (int)width, label, text.c_str());
}

// Works in two passes, because a column's width is known only after its longest cell has been
// rendered. The first row defines the columns: their labels, their number and their alignment.
static void print_table(std::string &out, const std::vector<Row> &rows)
{
    if (rows.empty())
        return;
    const std::vector<Value> &first = rows[0].values;
    std::vector<size_t> widths;
    for (const Value &value : first)
        widths.push_back(strlen(value.label));
    std::vector<std::vector<std::string>> cells;
    for (const Row &row : rows) {
        std::vector<std::string> line;
        // Cells beyond the first row's columns are left out, as they have neither a width nor a
        // label. A shorter row simply ends early.
        for (size_t c = 0; c < row.values.size() && c < widths.size(); ++c) {
            line.push_back(shown(row.values[c]));
            if (line.back().size() > widths[c])
                widths[c] = line.back().size();
        }
        cells.push_back(line);
    }
    std::string heading = " ";
    // Numbers are set to the right and other kinds to the left. The heading follows the same
    // choice as the cells, so that it stands over its column.
    for (size_t c = 0; c < first.size(); ++c)
        heading += strf(first[c].kind == VALUE_NUMBER ? " %*s" : " %-*s", (int)widths[c], first[c].label);
    while (heading.back() == ' ')
        heading.pop_back();
    out += heading + "\n";
    for (const std::vector<std::string> &line : cells) {
        std::string text = " ";
        for (size_t c = 0; c < line.size(); ++c)
            text += strf(first[c].kind == VALUE_NUMBER ? " %*s" : " %-*s", (int)widths[c], line[c].c_str());
        // Padding in a last, left-aligned column would leave blanks at the end of the line. The
        // test for an empty string is needed for a row without cells, where the blanks are all
        // there is.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + "\n";
    }
}

static std::string plural(size_t count, const char *one, const char *many)
{
    return strf("%zu %s", count, count == 1 ? one : many);
}

/* Writes the whole of text to stream at once, so that memory that runs out
 * while a report is made leaves none of it printed. Returns 0, or -1 with
 * errno set. */
static int write_text(FILE *stream, const std::string &text)
{
    // A short count is treated as a failure as well, so a partly written report does not pass for
    // a complete one.
    return tool_console_write(stream, text.data(), text.size()) == (int)text.size() ? 0 : -1;
}

/* The payloads' digests, each by the name a command line gives it. */
static void print_digests(std::string &out, const Report &report)
{
    if (report.payloads.empty() || report.format == FORMAT_PACKED)
        return;
    // Measured over the payload names alone, so this list has its own column width, apart from the
    // labels above it.
    size_t width = 0;
    for (const Payload &payload : report.payloads)
        width = payload.id.size() > width ? payload.id.size() : width;
    out += "payload SHA-256\n";
    for (const Payload &payload : report.payloads)
        out += strf("  %-*s  %s\n", (int)width, payload.id.c_str(),
                    payload.sha256.empty() ? "-" : payload.sha256.c_str());
}

// Writes the sections in a fixed order and ends with the result line. extraction is NULL when
// nothing was extracted, and its section is then left out.
int print_text(FILE *stream, const Input &in, const Report &report, const Extraction *extraction)
{
    std::string out;
    // "extracted" is the longest of the fixed labels used below, so only a field's label can make
    // the column wider.
    size_t width = strlen("extracted");
    for (const Value &field : report.fields)
        width = strlen(field.label) > width ? strlen(field.label) : width;

    print_labelled(out, width, "file", printable(in.path) + strf(" (%zu bytes)", in.size));
    print_labelled(out, width, "format", format_name(report.format));
    /* fixed: scripts read this line */
    if (report.detection == DETECTION_EVIDENCE)
        print_labelled(out, width, "detected", "by evidence (no format fits)");
    if (!report.sha256.empty())
        print_labelled(out, width, "SHA-256", report.sha256);
    for (const Value &field : report.fields)
        print_labelled(out, width, field.label, shown(field));
    print_table(out, report.rows);
    print_digests(out, report);
    text_expectations(out, report);
    text_against(out, report);
    if (!report.warnings.empty()) {
        out += "warnings\n";
        for (const Warning &warning : report.warnings)
            out += "  " + shown(warning.message) + "\n";
    }
    if (!report.faults.empty()) {
        out += "faults\n";
        for (const Fault &fault : report.faults)
            out += "  " + shown(fault.message) + "\n";
    }
    if (extraction != NULL) {
        print_labelled(out, width, "extracted", "into " + printable(extraction->dir));
        size_t name_width = 0;
        for (const std::string &file : extraction->files)
            name_width = shown(file).size() > name_width ? shown(file).size() : name_width;
        // files and sizes run in parallel: entry i of one belongs to entry i of the other, so both
        // must have the same length.
        for (size_t i = 0; i < extraction->files.size(); ++i)
            out += strf("  %-*s  %zu bytes\n", (int)name_width, shown(extraction->files[i]).c_str(),
                        extraction->sizes[i]);
        if (extraction->forced)
            print_labelled(out, width, "forced",
                           "the file has faults: the command below makes a file that differs");
        print_labelled(out, width, "rebuild",
                       extraction->command.empty()
                           ? "not shown: a path holds bytes that cannot be shown as text"
                           : extraction->command);
    }
    // Only the faults count here: one gives "1 fault", two give "2 faults", and a report with
    // nothing but warnings is still "valid".
    const std::string result =
        report.faults.empty() ? std::string("valid") : plural(report.faults.size(), "fault", "faults");
    print_labelled(out, width, "result", result);
    return write_text(stream, out);
}

/* ---- JSON ---- */
/* fixed: scripts read every member name in this section, and "schema": 2
 * (docs/loupe-report.schema.json describes them all) */

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    const unsigned char *p = (const unsigned char *)text.data();
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const size_t sequence = utf8_sequence_length(p + i, text.size() - i);
            if (sequence == 0) {
                // This is U+FFFD, the replacement character, in UTF-8. Each malformed byte gets
                // one of its own, so two stray bytes give two of them and the original bytes
                // cannot be recovered from the JSON.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text, i, sequence);
                i += sequence;
            }
            continue;
        }
        if (c == '"' || c == '\\')
            out += strf("\\%c", c);
        else if (c < 0x20)
            out += strf("\\u%04X", c);
        else
            out += (char)c;
        ++i;
    }
    return out + "\"";
}

static std::string json_optional_string(const std::string &text)
{
    return text.empty() ? std::string("null") : json_string(text);
}

// A string, because JSON has no hexadecimal numbers. Any kind other than the two shorter ones gets
// eight digits, so callers sort out the kinds that are not hexadecimal first.
static std::string json_hex(enum ValueKind kind, uint64_t number)
{
    const char *format = kind == VALUE_HEX8 ? "0x%02llX" : kind == VALUE_HEX16 ? "0x%04llX" : "0x%08llX";
    return json_string(strf(format, (unsigned long long)number));
}

// Writes members without braces, as one value can give up to three. With key "crc", kind
// VALUE_HEX16, number 4660 and CHECK_OK the result is "crc": 4660, "crc_hex": "0x1234", "crc_ok":
// true.
static void json_value(std::string &out, const Value &value)
{
    out += json_string(value.key) + ": ";
    if (value.kind == VALUE_TEXT) {
        out += value.absent ? std::string("null") : json_string(value.text);
    } else if (value.kind == VALUE_PERCENT) {
        out += strf("%.1f", value.real);
    } else {
        out += strf("%llu", (unsigned long long)value.number);
        if (value.kind != VALUE_NUMBER)
            out += ", " + json_string(std::string(value.key) + "_hex") + ": "
                   + json_hex(value.kind, value.number);
    }
    if (value.check != CHECK_NONE)
        out += ", " + json_string(std::string(value.key) + "_ok") + ": "
               + (value.check == CHECK_OK ? "true" : "false");
}

// No values give "{}", two characters long, which json_report() relies on when it adds a member to
// a row.
static std::string json_object(const std::vector<Value> &values)
{
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ", ";
        json_value(out, values[i]);
    }
    return out + "}";
}

// The members "offset", "stored" and "computed" are present even when they have no value, as null.
// The two _hex members appear only for hexadecimal kinds.
static std::string json_fault(const Fault &fault)
{
    std::string out = "{\"where\": " + json_string(fault.where) + ", \"field\": " + json_string(fault.field);
    out += fault.offset >= 0 ? strf(", \"offset\": %lld", (long long)fault.offset) : ", \"offset\": null";
    if (fault.has_values) {
        out += strf(", \"stored\": %llu, \"computed\": %llu", (unsigned long long)fault.stored,
                    (unsigned long long)fault.computed);
        if (fault.kind != VALUE_NUMBER && fault.kind != VALUE_TEXT && fault.kind != VALUE_PERCENT)
            out += ", \"stored_hex\": " + json_hex(fault.kind, fault.stored)
                   + ", \"computed_hex\": " + json_hex(fault.kind, fault.computed);
    } else {
        out += ", \"stored\": null, \"computed\": null";
    }
    return out + ", \"message\": " + json_string(fault.message) + "}";
}

// An empty command becomes null; print_text() explains the same case in words.
static std::string json_extraction(const Extraction &extraction)
{
    std::string out = "{\"dir\": " + json_string(extraction.dir) + ", \"files\": [";
    for (size_t i = 0; i < extraction.files.size(); ++i) {
        out += i > 0 ? ", " : "";
        out += strf("{\"path\": %s, \"size\": %zu}", json_string(extraction.files[i]).c_str(),
                    extraction.sizes[i]);
    }
    out += "], \"command\": "
           + (extraction.command.empty() ? std::string("null") : json_string(extraction.command));
    return out + ", \"forced\": " + (extraction.forced ? "true" : "false") + "}";
}

/* fixed: scripts read these words */
static const char *detection_name(enum Detection detection)
{
    switch (detection) {
    case DETECTION_GIVEN:
        return "given";
    case DETECTION_FITS:
        return "fits";
    case DETECTION_EVIDENCE:
        return "evidence";
    case DETECTION_NONE:
        break;
    }
    return "none";
}

/* What every JSON object of loupe begins with. */
static std::string json_start(const char *path, int status)
{
    return strf("{\"schema\": 2, \"loupe\": %s, \"file\": %s, \"status\": %d",
                json_string(ZX_VERSION).c_str(), path != NULL ? json_string(path).c_str() : "null", status);
}

std::string json_report(const Input &in, const Report &report, const Extraction *extraction)
{
    // A status of 0 or more set in the report wins. A negative one means that none was set, and
    // the faults decide: 0 without any, 1 otherwise.
    const int status = report.status >= 0 ? report.status : report.faults.empty() ? 0 : 1;
    std::string text = json_start(in.path, status);
    text += strf(", \"size\": %zu", in.size);
    text += ", \"sha256\": " + json_optional_string(report.sha256);
    text += ", \"format\": " + json_string(format_name(report.format));
    text += ", \"detection\": " + json_string(detection_name(report.detection));
    text +=
        ", \"closest\": "
        + (report.closest == FORMAT_UNKNOWN ? std::string("null") : json_string(format_name(report.closest)));
    text += std::string(", \"valid\": ") + (report.faults.empty() ? "true" : "false");
    text += ", \"fields\": " + json_object(report.fields);
    // Without a key the array is left out altogether, whereas a key with no rows gives an empty
    // array.
    if (report.rows_key != NULL) {
        text += ", " + json_string(report.rows_key) + ": [";
        for (size_t i = 0; i < report.rows.size(); ++i) {
            std::string row = json_object(report.rows[i].values);
            const Payload *payload = row_payload(report, i);
            // Puts the digest in front of the row's closing brace: {"a": 1} becomes {"a": 1,
            // "sha256": null} when there is no payload or no digest. A row of "{}" has size 2 and
            // gets no comma, which would make the JSON invalid.
            row.insert(row.size() - 1, std::string(row.size() > 2 ? ", " : "") + "\"sha256\": "
                                           + json_optional_string(payload != NULL ? payload->sha256 : ""));
            text += (i > 0 ? ", " : "") + row;
        }
        text += "]";
    }
    text += ", \"faults\": [";
    for (size_t i = 0; i < report.faults.size(); ++i)
        text += (i > 0 ? ", " : "") + json_fault(report.faults[i]);
    text += "], \"warnings\": [";
    for (size_t i = 0; i < report.warnings.size(); ++i)
        text += strf("%s{\"where\": %s, \"message\": %s}", i > 0 ? ", " : "",
                     json_string(report.warnings[i].where).c_str(),
                     json_string(report.warnings[i].message).c_str());
    text += "]";
    text += ", \"expectations\": " + json_expectations(report) + ", \"against\": " + json_against(report);
    // "extract" and "error" appear only when there is something to tell, unlike the faults and
    // warnings, which are present even as empty arrays.
    if (extraction != NULL)
        text += ", \"extract\": " + json_extraction(*extraction);
    if (!report.error.empty())
        text += ", \"error\": " + json_string(report.error);
    return text + "}";
}

// For a failure that has no report to show. path may be NULL, and "file" is then null.
std::string json_error(const char *path, int status, const std::string &message)
{
    return json_start(path, status) + ", \"error\": " + json_string(message) + "}";
}

// The closing newline makes each report one line, since json_string() escapes newlines inside
// strings.
int print_json(FILE *out, const Input &in, const Report &report, const Extraction *extraction)
{
    return write_text(out, json_report(in, report, extraction) + "\n");
}

} // namespace loupe
