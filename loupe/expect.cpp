// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "format_banks.h"
#include "format_package.h"
#include "format_packed.h"
#include "tool_sha256.h"

#include <string.h>

/* --expect FIELD=VALUE: what the build meant, checked against what the file
 * holds. The tools that write the files read numbers by a lenient rule that
 * cannot change ("0x0801OOOO" is 0x801); here every number is read strictly,
 * so that a typed expectation is either exactly a number or refused. */

namespace loupe
{

namespace
{

/* Where a field's rows live. */
enum Scope { SCOPE_TOP, SCOPE_BANKS, SCOPE_ENTRIES };

/* A field an expectation can name: its scope, its key in the JSON report,
 * whether its value is a number, and where a file of its format stores it
 * (in the header, or in a row's header; -1: nowhere, a value loupe works
 * out). */
struct FieldInfo {
    enum Scope scope;
    const char *key;
    bool number;
    int at;
};

/* fixed: the keys are those of the JSON report */
const FieldInfo k_fields[] = {
    {SCOPE_TOP, "header_key", true, -1},
    {SCOPE_TOP, "header_crc", true, PACKAGE_FH_HEADER_CRC},
    {SCOPE_TOP, "table_crc", true, PACKAGE_FH_TABLE_CRC},
    {SCOPE_TOP, "file_size", true, PACKAGE_FH_FILE_SIZE},
    {SCOPE_TOP, "entry_count", true, PACKAGE_FH_ENTRY_COUNT},
    {SCOPE_TOP, "bank_count", true, BANK_COUNT_OR_NUMBER},
    {SCOPE_TOP, "data_end", true, -1},
    {SCOPE_TOP, "dict_size", true, PACKED_DICT_SIZE},
    {SCOPE_TOP, "dict_addr", true, PACKED_DICT_ADDR},
    {SCOPE_TOP, "load_addr", true, PACKED_LOAD_ADDR},
    {SCOPE_TOP, "uncompressed_size", true, PACKED_UNCOMPRESSED_SIZE},
    {SCOPE_TOP, "block_size", true, -1},
    {SCOPE_BANKS, "bank", true, -1},
    {SCOPE_BANKS, "count_or_number", true, BANK_COUNT_OR_NUMBER},
    {SCOPE_BANKS, "base", true, BANK_BASE},
    {SCOPE_BANKS, "length", true, BANK_LENGTH},
    {SCOPE_BANKS, "end", true, -1},
    {SCOPE_BANKS, "offset", true, BANK_OFFSET},
    {SCOPE_BANKS, "data_crc", true, BANK_DATA_CRC},
    {SCOPE_BANKS, "header_crc", true, BANK_HEADER_CRC},
    {SCOPE_ENTRIES, "index", true, PACKAGE_EH_INDEX},
    {SCOPE_ENTRIES, "type", true, PACKAGE_EH_TYPE},
    {SCOPE_ENTRIES, "name", false, PACKAGE_EH_NAME},
    {SCOPE_ENTRIES, "offset", true, PACKAGE_EH_OFFSET},
    {SCOPE_ENTRIES, "length", true, PACKAGE_EH_LENGTH},
    {SCOPE_ENTRIES, "fill", true, -1},
    {SCOPE_ENTRIES, "data_crc", true, PACKAGE_EH_DATA_CRC},
};

const FieldInfo *field_info(enum Scope scope, const std::string &key)
{
    for (const FieldInfo &info : k_fields) {
        if (info.scope == scope && key == info.key)
            return &info;
    }
    return NULL;
}

/* The entries of a package by the names its payloads go by, in row order. */
const char *const k_entry_names[PACKAGE_ENTRY_COUNT] = {PACKAGE_VERSION_NAME, PACKAGE_EMBER_NAME};

/* A decimal index with no leading zero, as the report's bank column shows
 * it: "bank2", not "bank02". One too large for any file is SIZE_MAX, a row
 * no file has. */
bool parse_index(const std::string &text, size_t *index)
{
    if (text.empty() || (text[0] == '0' && text.size() > 1))
        return false;
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const size_t digit = (size_t)(c - '0');
        value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
    }
    *index = value;
    return true;
}

/* A row by the name a command line gives it: bankN, entryN, or an entry's
 * payload name. */
bool parse_row(const std::string &name, enum Scope *scope, size_t *index)
{
    for (size_t i = 0; i < PACKAGE_ENTRY_COUNT; ++i) {
        if (name == k_entry_names[i]) {
            *scope = SCOPE_ENTRIES;
            *index = i;
            return true;
        }
    }
    if (name.compare(0, 4, "bank") == 0 && parse_index(name.substr(4), index)) {
        *scope = SCOPE_BANKS;
        return true;
    }
    if (name.compare(0, 5, "entry") == 0 && parse_index(name.substr(5), index)) {
        *scope = SCOPE_ENTRIES;
        return true;
    }
    return false;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const Value *find_value(const std::vector<Value> &values, const std::string &key)
{
    for (const Value &value : values) {
        if (key == value.key)
            return &value;
    }
    return NULL;
}

/* The row, its value and the file offset of the field, for an expectation
 * of a row's field; false when the file has no such row (*lacking names what
 * it lacks). */
bool row_value(const Report &report, const Expectation &e, const Value **value, int64_t *offset,
               std::string *lacking)
{
    const enum Scope scope = e.in_banks ? SCOPE_BANKS : SCOPE_ENTRIES;
    const FieldInfo *info = field_info(scope, e.key);
    const char *rows_key = e.in_banks ? "banks" : "entries";
    const bool has_rows = report.rows_key != NULL && strcmp(report.rows_key, rows_key) == 0;
    if (!has_rows || e.row >= report.rows.size()) {
        *lacking = e.row_name;
        return false;
    }
    *value = find_value(report.rows[e.row].values, e.key);
    if (*value == NULL) {
        *lacking = e.field;
        return false;
    }
    const size_t header = e.in_banks ? e.row * BANK_HEADER_SIZE : (e.row + 1) * PACKAGE_HEADER_SIZE;
    *offset = info->at >= 0 ? (int64_t)(header + (size_t)info->at) : -1;
    return true;
}

/* A top-level field and where its format stores it; false when the file's
 * report has no such field (another format's, or one a damaged file left
 * out). */
bool top_value(const Report &report, const Expectation &e, const Value **value, int64_t *offset)
{
    *value = find_value(report.fields, e.key);
    if (*value == NULL)
        return false;
    const FieldInfo *info = field_info(SCOPE_TOP, e.key);
    *offset = info->at;
    return true;
}

void check_one(const Input &in, const Expectation &e, Report &report)
{
    ExpectResult result{e.field, e.value, std::string(), false, false};
    const Value *value = NULL;
    int64_t offset = -1;
    std::string lacking = e.field;
    bool found = false;
    switch (e.kind) {
    case EXPECT_FORMAT:
        result.found = format_name(report.format);
        result.has_found = true;
        result.ok = report.format == e.format;
        if (!result.ok)
            add_fault(report, "expect", e.field.c_str(), "format is %s, expected %s", result.found.c_str(),
                      e.value.c_str());
        report.expectations.push_back(result);
        return;
    case EXPECT_SHA256: {
        const Payload *payload = e.payload == "file" ? NULL : find_payload(report, e.payload);
        if (payload == NULL && e.payload != "file") {
            /* A packed image holds its image, but gives it only decoded. */
            lacking = e.payload == "image" && report.format == FORMAT_PACKED
                          ? "decoded image (its block has faults, or it needs its --dict)"
                          : "payload " + e.payload;
            break;
        }
        /* The digests add_digests made for the report. */
        const std::string &hex = payload != NULL ? payload->sha256 : report.sha256;
        if (hex.empty()) {
            report.cannot_check = "the system gives no SHA-256 digest";
            return;
        }
        result.found = hex;
        result.has_found = true;
        result.ok = result.found == e.digest;
        if (!result.ok)
            add_fault_at(report, "expect", e.field.c_str(),
                         payload != NULL ? payload_offset(in, *payload) : -1, "%s is %s, expected %s",
                         e.field.c_str(), hex.c_str(), e.value.c_str());
        report.expectations.push_back(result);
        return;
    }
    case EXPECT_FIELD:
        found = top_value(report, e, &value, &offset);
        break;
    case EXPECT_ROW:
        found = row_value(report, e, &value, &offset, &lacking);
        break;
    }
    if (!found) {
        add_fault(report, "expect", e.field.c_str(), "%s: the file has no %s", e.field.c_str(),
                  lacking.c_str());
        report.expectations.push_back(result);
        return;
    }
    result.found = value_text(*value);
    result.has_found = true;
    result.ok = value->kind == VALUE_TEXT ? value->text == e.value : value->number == e.number;
    if (result.ok) {
        report.expectations.push_back(result);
        return;
    }
    if (value->kind == VALUE_TEXT)
        add_fault_at(report, "expect", e.field.c_str(), offset, "%s is \"%s\", expected \"%s\"",
                     e.field.c_str(), result.found.c_str(), e.value.c_str());
    else
        add_value_fault_at(report, "expect", e.field.c_str(), offset, value->kind, value->number, e.number,
                           "%s is %s, expected %s", e.field.c_str(), result.found.c_str(), e.value.c_str());
    report.expectations.push_back(result);
}

/* Reads a FIELD=VALUE text's FIELD into e; false with *why set when it names
 * nothing an expectation can check. */
bool parse_field(Expectation *e, std::string *why)
{
    const std::string &field = e->field;
    if (field == "format") {
        e->kind = EXPECT_FORMAT;
        return true;
    }
    if (field.compare(0, 7, "sha256:") == 0) {
        e->kind = EXPECT_SHA256;
        e->payload = field.substr(7);
        if (payload_name_known(e->payload))
            return true;
        *why = strf("--expect %s: \"%s\" is no payload (file, version, ember, bankN, image)", field.c_str(),
                    e->payload.c_str());
        return false;
    }
    const size_t dot = field.find('.');
    if (dot == std::string::npos) {
        e->kind = EXPECT_FIELD;
        e->key = field;
        if (field_info(SCOPE_TOP, field) != NULL)
            return true;
    } else {
        e->kind = EXPECT_ROW;
        e->row_name = field.substr(0, dot);
        e->key = field.substr(dot + 1);
        enum Scope scope = SCOPE_TOP;
        if (parse_row(e->row_name, &scope, &e->row) && field_info(scope, e->key) != NULL) {
            e->in_banks = scope == SCOPE_BANKS;
            return true;
        }
    }
    *why = strf("--expect: \"%s\" is no field loupe reports (format, a field such as load_addr, a row's "
                "field such as bank2.base or ember.length, or sha256:PAYLOAD)",
                field.c_str());
    return false;
}

/* The VALUE for e's FIELD; false with *why set when it is not one. */
bool parse_expected(Expectation *e, std::string *why)
{
    const char *value = e->value.c_str();
    if (e->kind == EXPECT_FORMAT) {
        const FormatInfo *format = format_named(value);
        if (format != NULL) {
            e->format = format->format;
            return true;
        }
        *why = strf("--expect format takes package, banks or packed, not \"%s\"", value);
        return false;
    }
    if (e->kind == EXPECT_SHA256) {
        bool hex = e->value.size() == 2 * TOOL_SHA256_SIZE;
        for (size_t i = 0; hex && i < e->value.size(); ++i)
            hex = hex_digit(value[i]) >= 0;
        if (hex) {
            e->digest = e->value;
            for (char &c : e->digest)
                c = (char)(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
            return true;
        }
        *why = strf("--expect %s takes 64 hex digits, not \"%s\"", e->field.c_str(), value);
        return false;
    }
    const enum Scope scope = e->kind == EXPECT_FIELD ? SCOPE_TOP : e->in_banks ? SCOPE_BANKS : SCOPE_ENTRIES;
    const FieldInfo *info = field_info(scope, e->key);
    if (!info->number || parse_strict_number(value, &e->number))
        return true;
    *why =
        strf("--expect %s takes a number (decimal without a leading zero, or hexadecimal after 0x: the whole "
             "text, in 64 bits), not \"%s\"",
             e->field.c_str(), value);
    return false;
}

} // namespace

int64_t payload_offset(const Input &in, const Payload &payload)
{
    const uintptr_t start = (uintptr_t)in.data, at = (uintptr_t)payload.data;
    if (in.data == NULL || at < start || at - start > in.size)
        return -1;
    return (int64_t)(at - start);
}

const Payload *find_payload(const Report &report, const std::string &id)
{
    for (const Payload &payload : report.payloads) {
        if (payload.id == id)
            return &payload;
    }
    return NULL;
}

bool parse_strict_number(const char *text, uint64_t *value)
{
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *p = hex ? text + 2 : text;
    const unsigned base = hex ? 16 : 10;
    /* "010" is 8 to the tools that write the files and 10 to a reader: neither is assumed */
    if (*p == '\0' || (!hex && p[0] == '0' && p[1] != '\0'))
        return false;
    uint64_t number = 0;
    for (; *p != '\0'; ++p) {
        const int digit = hex_digit(*p);
        if (digit < 0 || (unsigned)digit >= base || number > (UINT64_MAX - (unsigned)digit) / base)
            return false;
        number = number * base + (unsigned)digit;
    }
    *value = number;
    return true;
}

bool payload_name_known(const std::string &name)
{
    size_t index = 0;
    if (name == "file" || name == "image")
        return true;
    for (const char *entry : k_entry_names) {
        if (name == entry)
            return true;
    }
    return name.compare(0, 4, "bank") == 0 && parse_index(name.substr(4), &index);
}

bool parse_expectation(const char *text, Expectation *e, std::string *why)
{
    const char *equals = strchr(text, '=');
    if (equals == NULL) {
        *why = strf("--expect takes FIELD=VALUE, not \"%s\"", text);
        return false;
    }
    e->field.assign(text, (size_t)(equals - text));
    e->value = equals + 1;
    return parse_field(e, why) && parse_expected(e, why);
}

int check_expectations(const Input &in, const std::vector<Expectation> &expectations, Report &report)
{
    for (const Expectation &e : expectations) {
        check_one(in, e, report);
        if (!report.cannot_check.empty())
            return -1;
    }
    return 0;
}

void text_expectations(std::string &out, const Report &report)
{
    if (report.expectations.empty())
        return;
    out += "expectations\n";
    for (const ExpectResult &result : report.expectations) {
        out += "  " + shown(result.field) + " = " + shown(result.expected);
        if (result.ok)
            out += " ok\n";
        else
            out += " FAULT: the file has " + (result.has_found ? shown(result.found) : std::string("none"))
                   + "\n";
    }
}

std::string json_expectations(const Report &report)
{
    std::string out = "[";
    for (size_t i = 0; i < report.expectations.size(); ++i) {
        const ExpectResult &result = report.expectations[i];
        out += i > 0 ? ", " : "";
        out += "{\"field\": " + json_string(result.field) + ", \"expected\": " + json_string(result.expected)
               + ", \"found\": " + (result.has_found ? json_string(result.found) : std::string("null"))
               + ", \"ok\": " + (result.ok ? "true" : "false") + "}";
    }
    return out + "]";
}

} // namespace loupe
