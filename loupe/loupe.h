// SPDX-License-Identifier: Apache-2.0
#ifndef LOUPE_H
#define LOUPE_H

/* loupe reads a file that emberwrap, stitch or squeezer wrote, checks every
 * field against the layout and the data, and reports what it found. The
 * inspectors fill a Report; the printers and the extractor only read it. */

#include "tool_io.h"
#include "tool_map.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

/* Its own namespace: fuzz targets link loupe's library together with those
 * of the other tools. */
namespace loupe
{

/* A file's format; FORMAT_UNKNOWN for one that fits none (and, as an
 * option, for "detect it"). */
enum LoupeFormat { FORMAT_UNKNOWN, FORMAT_PACKAGE, FORMAT_BANKS, FORMAT_PACKED };

/* How the report's format was found: named with --format, the one format
 * the file fits, the format whose checks the file passes best when it fits
 * none, or none at all (nothing speaks for any). */
enum Detection { DETECTION_GIVEN, DETECTION_FITS, DETECTION_EVIDENCE, DETECTION_NONE };

/* How a value is printed: decimal, hexadecimal of 2, 4 or 8 digits (also as
 * a hex string in JSON), or text. */
enum ValueKind { VALUE_NUMBER, VALUE_HEX8, VALUE_HEX16, VALUE_HEX32, VALUE_TEXT, VALUE_PERCENT };

/* Whether a value was checked, and how that went. */
enum ValueCheck { CHECK_NONE, CHECK_OK, CHECK_FAULT };

/* fixed: each key is a JSON member name that scripts read */
struct Value {
    const char *key;   /* JSON member name */
    const char *label; /* text label or column heading */
    enum ValueKind kind;
    uint64_t number;
    std::string text;
    enum ValueCheck check;
    bool absent = false; /* no value: null in JSON, text as a phrase in the text report */
    double real = 0;     /* a VALUE_PERCENT */
};

/* One entry of a package or one bank of a bank image. */
struct Row {
    std::vector<Value> values;
};

struct Fault {
    std::string where; /* "file header", "entry 1 (ember)", "bank 3", "block" ... */
    std::string field; /* JSON-style name of the field at fault */
    bool has_values;   /* stored and computed below mean something */
    enum ValueKind kind;
    uint64_t stored;
    uint64_t computed;
    std::string message; /* the whole line, place first */
    int64_t offset = -1; /* where in the file the field at fault lies; -1: nowhere in particular */
};

struct Warning {
    std::string where;
    std::string message;
};

/* A payload to extract: a slice of the file, or bytes loupe decoded. */
struct Payload {
    std::string id;   /* the name a command line gives it: "ember", "bank2", "image" */
    std::string name; /* file name inside the extraction folder */
    const uint8_t *data;
    size_t size;
    uint32_t base;                      /* a bank's base address */
    std::string sha256 = std::string(); /* its digest as hex, once add_digests ran */
};

/* ---- --expect FIELD=VALUE and --against PAYLOAD=FILE ---- */

/* What an --expect names: the format, a top-level field, a row's field, or
 * a payload's SHA-256. */
enum ExpectKind { EXPECT_FORMAT, EXPECT_FIELD, EXPECT_ROW, EXPECT_SHA256 };

/* One --expect, as typed and as parsed. */
struct Expectation {
    std::string field; /* FIELD as typed */
    std::string value; /* VALUE as typed */
    enum ExpectKind kind = EXPECT_FIELD;
    std::string key;       /* the field's key, in the row for EXPECT_ROW */
    std::string row_name;  /* EXPECT_ROW: "bank2", "entry1", "ember" */
    bool in_banks = false; /* EXPECT_ROW: a bank's row, not a package entry's */
    size_t row = 0;
    std::string payload; /* EXPECT_SHA256: the payload's name ("file": the whole file) */
    std::string digest;  /* EXPECT_SHA256: VALUE in lower case */
    uint64_t number = 0; /* a number's VALUE */
    enum LoupeFormat format = FORMAT_UNKNOWN;
};

/* How an --expect went: found is the file's value as the report shows it. */
struct ExpectResult {
    std::string field;
    std::string expected;
    std::string found;
    bool has_found; /* false: the file lacks the field */
    bool ok;
};

/* One --against. */
struct Against {
    std::string payload;
    const char *path;
};

struct AgainstResult {
    std::string payload;
    std::string file;
    uint64_t size; /* the file's */
    uint64_t payload_size;
    bool present; /* false: the report has no such payload, and nothing was compared */
    bool same;
    int64_t first_difference; /* -1 when they are the same */
    uint64_t differing_bytes; /* those beyond the shorter one included */
};

struct Input;
struct Payload;
struct Report;

/* A number by loupe's strict rule: decimal with no leading zero, or 0x/0X
 * and hexadecimal digits, the whole text, fitting in 64 bits. */
bool parse_strict_number(const char *text, uint64_t *value);
/* --expect FIELD=VALUE; false with the usage error in *why. */
bool parse_expectation(const char *text, Expectation *expectation, std::string *why);
/* Whether a name is one a payload of some format goes by (file, version,
 * ember, bankN, image). */
bool payload_name_known(const std::string &name);
/* --against PAYLOAD=FILE; false with the usage error in *why. */
bool parse_against(const char *text, Against *against, std::string *why);

const Payload *find_payload(const Report &report, const std::string &id);
/* Where a payload starts in the file; -1 for bytes loupe decoded. */
int64_t payload_offset(const Input &in, const Payload &payload);

/* Check each one into report.expectations, and a fault for each that fails.
 * Return 0; -1 when a check could not be made: check_expectations with the
 * reason in report.cannot_check, check_against with it in *err (a FILE that
 * cannot be read). */
int check_expectations(const Input &in, const std::vector<Expectation> &expectations, Report &report);
int check_against(const Input &in, const std::vector<Against> &list, Report &report, ToolError *err);

/* Their parts of the text and JSON reports. */
void text_expectations(std::string &out, const Report &report);
void text_against(std::string &out, const Report &report);
std::string json_expectations(const Report &report);
std::string json_against(const Report &report);

/* A JSON string: control characters escaped, bytes that are not UTF-8
 * replaced with U+FFFD, so the output always parses. */
std::string json_string(const std::string &text);

/* Not copied: a packed image's payload points into its own decoded bytes,
 * which a move keeps where they are. */
struct Report {
    Report() = default;
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    Report(Report &&) = default;
    Report &operator=(Report &&) = default;

    enum LoupeFormat format = FORMAT_UNKNOWN;
    enum Detection detection = DETECTION_GIVEN;
    /* The format a file that fits none came nearest to; FORMAT_UNKNOWN when
     * it fits its format, or when nothing speaks for any. */
    enum LoupeFormat closest = FORMAT_UNKNOWN;
    std::vector<Value> fields;
    const char *rows_key = NULL; /* "entries" or "banks" */
    std::vector<Row> rows;
    std::vector<Fault> faults;
    std::vector<Warning> warnings;
    std::vector<ExpectResult> expectations; /* what --expect found, in the order given */
    std::vector<AgainstResult> against;     /* what --against found, in the order given */
    std::vector<Payload> payloads;
    /* A packed image's bytes, owned here: left uninitialised until LZ4
     * writes all of them, and dropped when it does not. */
    std::unique_ptr<uint8_t[]> decoded;
    /* What kept the file from being checked whole that says nothing of the
     * file (memory ran out), as a phrase; empty when nothing did. main then
     * prints it instead of the report and exits with status 3. */
    std::string cannot_check;
    /* The file's exit status and the message that went with it, once main
     * knows them; -1 before: the faults decide. */
    int status = -1;
    std::string error;
    /* The SHA-256 of the whole file, as hex; empty when not known. */
    std::string sha256;
    /* What the rebuilding command line needs. */
    uint16_t key = 0;
    uint32_t load_addr = 0;
    uint32_t dict_addr = 0;
    uint32_t dict_size = 0;
    const char *dict_path = NULL;
};

struct Input {
    const char *path;
    const uint8_t *data;
    size_t size;
    ToolMap *map = NULL; /* the mapping data lies in; NULL: read into memory */
};

/* How much of the input a long pass reads before it gives it back. */
#define LOUPE_CHUNK ((size_t)8 << 20)

/* Calls fn on the size bytes at data, a range of the input, in pieces of at
 * most LOUPE_CHUNK, in order; each piece is given back to the system after
 * fn when the input is mapped, so that a pass over a file of many GiB keeps
 * only a chunk of it in memory. */
void for_each_chunk(const Input &in, const uint8_t *data, size_t size,
                    void (*fn)(void *ctx, const uint8_t *p, size_t n), void *ctx);
/* The data CRCs of count ranges of the input at once: crcs[i] becomes
 * zx_crc16(data[i], sizes[i]). The ranges go to zx_crc16_many in order, in
 * batches of at most LOUPE_CHUNK bytes (a long range cut into pieces, each
 * run on from the CRC of those before), each batch given back to the system once done with, as
 * for_each_chunk does. */
void chunked_crc16_many(const Input &in, const uint8_t *const *data, const size_t *sizes, uint16_t *crcs,
                        size_t count);
/* The data CRC (zx_crc16) of the size bytes at data, a range of the input,
 * taken the same way. */
uint16_t chunked_crc16(const Input &in, const uint8_t *data, size_t size);

/* A file as loupe takes it in: mapped, or read into data (from malloc);
 * neither for one larger than any file the tools write (too_large). */
struct LoadedInput {
    LoadedInput() = default;
    LoadedInput(const LoadedInput &) = delete;
    LoadedInput &operator=(const LoadedInput &) = delete;
    ~LoadedInput();

    /* The input to check, named path. */
    Input input(const char *path);

    ToolMap map = {NULL, 0, NULL, 0, 0};
    size_t skip = 0; /* mapped bytes before the input: standard input read from where it stood */
    uint8_t *data = NULL;
    uint64_t size = 0;
    bool too_large = false;
    bool from_pipe = false; /* too large, and read from a pipe: size is "more than" */
};

/* Maps or reads path ("-": standard input) into *loaded. Returns an empty
 * text, or why it cannot be taken in (status 3), without "loupe: ". A file
 * too large to read is no failure: loaded->too_large says it. */
std::string load_input(const char *path, LoadedInput *loaded);

/* What is said of a file that shrinks while it is checked. */
std::string cut_short_text(const char *path);

/* The --dict file: its full size and its last 64 KiB, all a block can use. */
struct Dictionary {
    const char *path; /* NULL without --dict */
    uint64_t size;
    std::vector<uint8_t> window;
};

/* What one inspector made of the file. fits says the file has the format's
 * structure; closeness (0 to 3), reason and cause (the fault that decided)
 * tell a file that fits no format which one it came nearest to, and why each
 * failed. For a file that does not fit, passed and checked count the
 * format's structural checks it passes, and evidence says whether one that
 * chance does not pass (a CRC, a key, a block walked well along) holds:
 * detection then ranks the formats by them. */
struct Probe {
    bool fits;
    int closeness;
    std::string reason;
    Fault cause;
    int passed = 0;
    int checked = 0;
    bool evidence = false;
};

/* Counts one structural check into the probe; returns ok. */
inline bool tally(Probe &probe, bool ok)
{
    ++probe.checked;
    probe.passed += ok ? 1 : 0;
    return ok;
}

/* What the command line tells the inspectors. */
struct Settings {
    uint16_t key;    /* the package header key */
    Dictionary dict; /* the --dict file */
};

/* One format loupe knows, in the table that detection walks. */
struct FormatInfo {
    enum LoupeFormat format;
    const char *name; /* as --format and the report name it */
    /* Checks the file as this format into report; the probe says whether it
     * fits. */
    Probe (*inspect)(const Input &in, const Settings &given, Report &report);
    /* Whether the report holds every payload a file of this format has. */
    bool (*payloads_complete)(const Report &report);
};

/* The formats in the order detection tries them. */
extern const FormatInfo k_formats[3];

/* The format's entry, or NULL for FORMAT_UNKNOWN; by name, NULL for a name
 * that is no format's. */
const FormatInfo *format_info(enum LoupeFormat format);
const FormatInfo *format_named(const char *name);
/* The format's name; "unknown" for FORMAT_UNKNOWN. */
const char *format_name(enum LoupeFormat format);

/* Checks the file as format, or, for FORMAT_UNKNOWN, tries each format in
 * turn: a file that fits none gets a report that says which came closest
 * and why each failed. */
void inspect_file(const Input &in, enum LoupeFormat format, const Settings &given, Report &report);

/* Whether the report holds every payload of its file. */
bool payloads_complete(const Report &report);

/* The probe of a format the file does not fit, from the last fault found. */
Probe failed_probe(const Report &report, int closeness);

Probe inspect_package(const Input &in, uint16_t key, Report &report);
Probe inspect_banks(const Input &in, Report &report);
Probe inspect_packed(const Input &in, const Dictionary &dict, Report &report);

/* Text as a terminal shows it safely: control characters and bytes that are
 * not UTF-8 become \xNN. */
std::string printable(const std::string &text);

/* Text for a message or the text report: printable(text), printed as UTF-8
 * through tool_console.h (on a Windows console as Unicode). */
std::string shown(const std::string &text);
/* Whether printable() leaves the text as it is. */
bool is_printable(const std::string &text);

/* printf into a std::string. */
std::string strf(const char *format, ...) TOOL_PRINTF(1, 2);
std::string vstrf(const char *format, va_list args);

/* A value as text: numbers in their kind's form, a percentage without its
 * sign, text as it is (not made printable); no check mark. */
std::string value_text(const Value &value);

Value number_value(const char *key, const char *label, uint64_t number, enum ValueKind kind = VALUE_NUMBER,
                   enum ValueCheck check = CHECK_NONE);
Value text_value(const char *key, const char *label, const std::string &text);
/* A text value that may be absent: shown as phrase then, null in JSON. */
Value optional_text_value(const char *key, const char *label, bool present, const std::string &text,
                          const char *phrase);
Value percent_value(const char *key, const char *label, double percent);

/* The SHA-256 of the whole file and of every payload (a packed image's
 * decoded bytes also as the field image_sha256). */
void add_digests(const Input &in, Report &report);
/* The payload of a row of the table (a bank, an entry), or NULL when it
 * lies outside the file. */
const Payload *row_payload(const Report &report, size_t row);
/* The digest of size bytes as hex; empty when the system gives none. */
std::string sha256_hex(const uint8_t *data, size_t size);

/* Records a fault; the message is "where: " followed by the formatted text. */
void add_fault(Report &report, const std::string &where, const char *field, const char *format, ...)
    TOOL_PRINTF(4, 5);
void add_value_fault(Report &report, const std::string &where, const char *field, enum ValueKind kind,
                     uint64_t stored, uint64_t computed, const char *format, ...) TOOL_PRINTF(7, 8);
/* The same for a field at a known offset in the file. */
void add_fault_at(Report &report, const std::string &where, const char *field, int64_t offset,
                  const char *format, ...) TOOL_PRINTF(5, 6);
void add_value_fault_at(Report &report, const std::string &where, const char *field, int64_t offset,
                        enum ValueKind kind, uint64_t stored, uint64_t computed, const char *format, ...)
    TOOL_PRINTF(8, 9);
void add_warning(Report &report, const std::string &where, const char *format, ...) TOOL_PRINTF(3, 4);

/* Whether the data a header places at offset, length bytes long, lies
 * within the file. */
bool data_inside(const Input &in, uint32_t offset, uint32_t length);

/* Checks the data a header places at offset, length bytes long: a fault
 * at the length field (length_at) when it runs past the end of the file
 * (CHECK_NONE: the CRC is not checked), or when computed, the CRC the data
 * gives (chunked_crc16_many's, found before for data inside the file), is
 * not the stored one at crc_at (CHECK_FAULT). */
enum ValueCheck check_data_crc(Report &report, const Input &in, const std::string &where, uint32_t offset,
                               uint32_t length, uint16_t stored, uint16_t computed, size_t crc_at,
                               size_t length_at);

/* What --extract did, for the report. */
struct Extraction {
    std::string dir;
    std::vector<std::string> files; /* paths written, in order */
    std::vector<size_t> sizes;
    std::string command; /* the command line that rebuilds the file; empty when a path cannot be shown */
    bool forced;
};

/* Writes the payloads into dir by the tools' output rule and fills *done.
 * Returns 0, or -1 with the reason in *err for main to print. */
int extract_payloads(const Report &report, const Input &in, const char *dir, bool forced, Extraction *done,
                     ToolError *err);

/* The text or JSON report, made whole before any of it is written to out.
 * Return 0, or -1 with errno set when it could not be written (ENOMEM:
 * memory ran out on the way); memory that runs out while it is made throws
 * std::bad_alloc with nothing written. */
int print_text(FILE *out, const Input &in, const Report &report, const Extraction *extraction);
int print_json(FILE *out, const Input &in, const Report &report, const Extraction *extraction);
/* The JSON report as one line without its line end. */
std::string json_report(const Input &in, const Report &report, const Extraction *extraction);
/* The JSON that stands for a report when a run could not make one: status
 * 2 or 3 and the message said (path NULL: no file concerned). */
std::string json_error(const char *path, int status, const std::string &message);

/* --diff OLD NEW: checks both files as format (each detected for
 * FORMAT_UNKNOWN) and prints how they differ, as text or JSON: the header
 * fields by key, the payloads by name, a linked image's banks by base
 * address. Returns the exit status: 0 equal in content, 1 they differ, 3 a
 * file cannot be read or memory ran out (said on standard error, and with
 * json also on standard output). */
int diff_files(const char *old_path, const char *new_path, enum LoupeFormat format, const Settings &given,
               bool json, bool quiet);

/* A JSON string: control characters escaped, bytes that are not UTF-8
 * replaced with U+FFFD, so the output always parses. */
std::string json_string(const std::string &text);

} // namespace loupe

#endif
