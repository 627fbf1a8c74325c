// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "format_bytes.h"
#include "format_package.h"
#include "zx_checksum.h"

#include <string.h>

namespace loupe
{

namespace
{

// Checks a two-entry package file whose file header and entry headers are stored scrambled under a
// 16-bit key, and reports its fields, faults and payloads. inspect_package runs PackageCheck
// first: it descrambles the file header, and once that holds it walks the entries in order, each
// one's end giving the offset expected of the next, and compares the final end with both the
// recorded and the actual size. When the header does not hold, weigh goes over the same structure
// again more leniently and counts passed checks, so that detection can compare this format with
// the others. Both passes leave the input as it is and descramble copies.
struct PlainHeader {
    uint8_t bytes[PACKAGE_HEADER_SIZE];
};

// Works on a copy, since the input is const and may be a mapped file. The same package_scramble
// call serves to undo the scrambling. The caller must make sure that PACKAGE_HEADER_SIZE bytes can
// be read at stored.
PlainHeader descrambled(const uint8_t *stored, uint16_t key)
{
    PlainHeader header;
    memcpy(header.bytes, stored, PACKAGE_HEADER_SIZE);
    package_scramble(key, header.bytes);
    return header;
}

size_t nonzero_count(const uint8_t *p, size_t length)
{
    size_t count = 0;
    for (size_t i = 0; i < length; ++i)
        count += p[i] != 0;
    return count;
}

/* Non-zero bytes among the 20 reserved ones of a plain file header: none in
 * a good header, about all of them under a wrong key. */
size_t reserved_nonzero(const PlainHeader &header)
{
    // The reserved bytes lie in two runs, one before the header CRC field and one from
    // PACKAGE_FH_RESERVED_TAIL to the end of the header; the fields between them are not counted.
    return nonzero_count(header.bytes, PACKAGE_FH_HEADER_CRC)
           + nonzero_count(header.bytes + PACKAGE_FH_RESERVED_TAIL,
                           PACKAGE_HEADER_SIZE - PACKAGE_FH_RESERVED_TAIL);
}

bool reserved_zero(const PlainHeader &header)
{
    return reserved_nonzero(header) == 0;
}

/* A header that checks completely under key: CRC, entry count, reserved. */
bool header_checks(const uint8_t *stored, uint16_t key)
{
    // The CRC alone is not enough here: find_key calls this for up to 256 keys, so the zero
    // reserved bytes and the entry count are asked for as well, to keep out a chance match.
    const PlainHeader plain = descrambled(stored, key);
    const PackageHeader header = package_decode_header(plain.bytes);
    return reserved_zero(plain) && package_header_crc(plain.bytes) == header.header_crc
           && header.entry_count == PACKAGE_ENTRY_COUNT;
}

/* Whether the header descrambled under key has its reserved bytes zero but
 * for a damaged byte or two: the key fits though the CRC fails. */
bool key_fits(const uint8_t *stored, uint16_t key)
{
    // Up to two non-zero reserved bytes pass and a third fails. This says nothing about the CRC or
    // the other fields, so a header may fit here and still fail header_checks.
    return reserved_nonzero(descrambled(stored, key)) <= 2;
}

/* Another key the header was scrambled with, if one fits: *checks says
 * whether the header then checks completely or only looks damaged. The
 * first plain byte is 0 and the keystream starts with the key's low byte, so
 * the low byte is the first stored byte and only 256 keys are left to try. */
bool find_key(const uint8_t *stored, uint16_t tried, uint16_t *found, bool *checks)
{
    // Set once a key that only looks right has been noted. The search goes on after that, because
    // a later key may check completely and then replaces it.
    bool near = false;
    for (unsigned high = 0; high < 256; ++high) {
        // With a first stored byte of 0x34 the candidates are 0x0034, 0x0134 and so on up to
        // 0xFF34. If that first byte is itself damaged, the true key is not among them.
        const uint16_t key = (uint16_t)((high << 8) | stored[0]);
        if (key == tried)
            continue;
        if (header_checks(stored, key)) {
            *found = key;
            *checks = true;
            return true;
        }
        // Keeps the first near match, the one with the lowest high byte, and skips the test for
        // later keys.
        if (!near && key_fits(stored, key)) {
            *found = key;
            near = true;
        }
    }
    *checks = false;
    // When this is false, *found has not been written, so callers must keep their own starting
    // value or ignore it.
    return near;
}

uint64_t aligned(uint64_t offset)
{
    // Rounds up to the next multiple of PACKAGE_ALIGNMENT and leaves an exact multiple alone. It
    // takes 64 bits because callers pass a 32-bit offset plus a length, which can go beyond 4 GiB.
    return (offset + PACKAGE_ALIGNMENT - 1) / PACKAGE_ALIGNMENT * PACKAGE_ALIGNMENT;
}

typedef PackageEntry Entry;

Entry decode_entry(const uint8_t *stored, uint16_t key)
{
    // Each entry header is descrambled by itself with the same key as the file header, so one can
    // be decoded without the other.
    return package_decode_entry(descrambled(stored, key).bytes);
}

/* The name as stored: the bytes up to the first zero. */
std::string name_text(const Entry &entry)
{
    const void *end = memchr(entry.name, 0, PACKAGE_NAME_SIZE);
    // A name that fills the whole field has no zero byte; the length is then the field size, which
    // keeps the read inside the entry.
    const size_t length = end != NULL ? (size_t)((const uint8_t *)end - entry.name) : PACKAGE_NAME_SIZE;
    return std::string((const char *)entry.name, length);
}

// What a good entry holds at a given position, plus the file name its payload is given.
struct Expected {
    uint8_t type;
    const char *name;
    const char *file;
};

// The order matters: the position in this table is also the index an entry must store, and run()
// treats entry 0 as the version info and the other as the ember image.
const Expected kEntries[PACKAGE_ENTRY_COUNT] = {
    {PACKAGE_VERSION_TYPE, PACKAGE_VERSION_NAME, "version.bin"},
    {PACKAGE_EMBER_TYPE, PACKAGE_EMBER_NAME, "ember.bin"},
};

// Good for one run() over one input. It keeps references to the input and the report, so both must
// outlive it, and it adds faults, fields, rows and payloads to the report as it goes.
class PackageCheck
{
public:
    PackageCheck(const Input &input, uint16_t header_key, Report &report)
        : in(input), key(header_key), r(report)
    {
    }

    Probe run();

private:
    Probe check_file_header();
    void check_entry(size_t i, const Entry &entry, uint64_t expected_offset, uint16_t computed);
    void check_name(const std::string &where, size_t header_at, const Entry &entry, const Expected &expected);
    enum ValueCheck check_data(const std::string &where, const Entry &entry, size_t header_at,
                               uint16_t computed);
    void check_fill(const std::string &where, const Entry &entry);
    void check_version_info(const Entry &entry);
    void check_size(uint64_t layout_end);

    const Input &in;
    uint16_t key;
    Report &r;
    // Taken from the file header by check_file_header and compared in check_size, since the
    // layout's end is known only after the entries have been walked.
    uint32_t file_size = 0;
};

// Needs at least PACKAGE_HEADER_SIZE bytes, which run() checks first. A bad header CRC or entry
// count ends the check with a failed probe; a bad table CRC or a non-zero reserved byte is
// recorded as a fault, but the probe still fits.
Probe PackageCheck::check_file_header()
{
    const PlainHeader header = descrambled(in.data, key);
    const PackageHeader fields = package_decode_header(header.bytes);
    const uint16_t stored = fields.header_crc;
    const uint16_t computed = package_header_crc(header.bytes);
    const uint32_t count = fields.entry_count;

    // With a bad CRC the other fields may be noise from a wrong key, so just the CRC is reported
    // and the function returns before file_size is set.
    if (stored != computed) {
        r.fields.push_back(number_value("header_crc", "header CRC", stored, VALUE_HEX16, CHECK_FAULT));
        /* Why: the header checks under another key, or its reserved bytes
         * say the key fits and a byte or two are damaged, or it is no
         * package under any key. */
        std::string verdict = " \xE2\x80\x94 no header key makes a package of it";
        uint16_t found = 0;
        bool checks = false;
        // Stays 1 when no key explains the header and becomes 2 when some key does; a header that
        // fits gets 3. best_by_evidence uses it to break a tie between formats that passed equally
        // many checks.
        int closeness = 1;
        // The given key is judged before others are searched, so a header with a damaged byte or
        // two is called damaged instead of being blamed on the key.
        if (key_fits(in.data, key)) {
            verdict =
                " \xE2\x80\x94 the header is damaged (its reserved bytes are near zero, so the key fits)";
            closeness = 2;
        } else if (find_key(in.data, key, &found, &checks)) {
            verdict = checks
                          ? strf(" \xE2\x80\x94 wrong key? The header checks under key 0x%04X: a different "
                                 "header key was used; --key 0x%04X takes it",
                                 found, found)
                          : strf(" \xE2\x80\x94 wrong key? Under key 0x%04X the header looks damaged (its "
                                 "reserved bytes are near zero); try --key 0x%04X",
                                 found, found);
            closeness = 2;
        }
        const std::string text =
            strf("header CRC 0x%04X != stored 0x%04X under key 0x%04X", computed, stored, key) + verdict;
        add_value_fault_at(r, "file header", "header_crc", PACKAGE_FH_HEADER_CRC, VALUE_HEX16, stored,
                           computed, "%s", text.c_str());
        return failed_probe(r, closeness);
    }

    file_size = fields.file_size;
    r.fields.push_back(number_value("header_crc", "header CRC", stored, VALUE_HEX16, CHECK_OK));
    const uint16_t table_crc = fields.table_crc;
    // Stays CHECK_NONE when the file ends before the entry headers do; run() reports that
    // truncation itself.
    enum ValueCheck table_check = CHECK_NONE;
    if (in.size >= PACKAGE_DATA_START) {
        // The CRC covers the entry headers as stored, still scrambled, so the bytes come straight
        // from the input and not from decode_entry.
        const uint16_t computed_table =
            zx_crc16(in.data + PACKAGE_HEADER_SIZE, PACKAGE_DATA_START - PACKAGE_HEADER_SIZE);
        table_check = table_crc == computed_table ? CHECK_OK : CHECK_FAULT;
        if (table_check == CHECK_FAULT)
            add_value_fault_at(
                r, "file header", "table_crc", PACKAGE_FH_TABLE_CRC, VALUE_HEX16, table_crc, computed_table,
                "table CRC at 0x%08X is 0x%04X, the entry headers give 0x%04X (the entries below are "
                "unverified)",
                PACKAGE_FH_TABLE_CRC, table_crc, computed_table);
    }
    r.fields.push_back(number_value("table_crc", "table CRC", table_crc, VALUE_HEX16, table_check));
    r.fields.push_back(number_value("file_size", "file size", file_size));
    r.fields.push_back(number_value("entry_count", "entries", count));
    // The rest of the class works with exactly PACKAGE_ENTRY_COUNT entries, so another count stops
    // here rather than having the table read under a wrong layout.
    if (count != PACKAGE_ENTRY_COUNT) {
        const std::string text = strf("entry count at 0x%08X is %u, emberwrap writes %u",
                                      PACKAGE_FH_ENTRY_COUNT, count, PACKAGE_ENTRY_COUNT);
        add_value_fault_at(r, "file header", "entry_count", PACKAGE_FH_ENTRY_COUNT, VALUE_NUMBER, count,
                           PACKAGE_ENTRY_COUNT, "%s", text.c_str());
        return failed_probe(r, 2);
    }
    // Stops at the first non-zero reserved byte, so a header gives at most one such fault however
    // many bytes are wrong.
    for (size_t at = 0; at < PACKAGE_HEADER_SIZE; ++at) {
        const bool reserved = at < PACKAGE_FH_HEADER_CRC || at >= PACKAGE_FH_RESERVED_TAIL;
        if (reserved && header.bytes[at] != 0) {
            add_value_fault_at(r, "file header", "reserved", at, VALUE_HEX8, header.bytes[at], 0,
                               "reserved byte at 0x%08zX is 0x%02X descrambled, expected 0", at,
                               header.bytes[at]);
            break;
        }
    }
    return Probe{true, 3, std::string(), Fault()};
}

void PackageCheck::check_name(const std::string &where, size_t header_at, const Entry &entry,
                              const Expected &expected)
{
    // The expected name is padded with zeros to the full field, so the comparison also covers the
    // bytes after the terminator. Names in kEntries must not be longer than PACKAGE_NAME_SIZE, or
    // the copy would run past this buffer.
    uint8_t want[PACKAGE_NAME_SIZE] = {0};
    memcpy(want, expected.name, strlen(expected.name));
    if (memcmp(entry.name, want, PACKAGE_NAME_SIZE) == 0)
        return;
    // The text matches although the field does not, so the difference lies after the first zero
    // byte; that gets its own message, as printing two equal names would explain nothing.
    if (name_text(entry) == expected.name)
        add_fault_at(r, where, "name", header_at + PACKAGE_EH_NAME,
                     "name at 0x%08zX has bytes other than zero after \"%s\"", header_at + PACKAGE_EH_NAME,
                     expected.name);
    else
        add_fault_at(r, where, "name", header_at + PACKAGE_EH_NAME,
                     "name at 0x%08zX is \"%s\", emberwrap writes \"%s\"", header_at + PACKAGE_EH_NAME,
                     name_text(entry).c_str(), expected.name);
}

// Call this only when the entry's data lies within the file, as check_data does.
void PackageCheck::check_fill(const std::string &where, const Entry &entry)
{
    const uint64_t end = (uint64_t)entry.offset + entry.length;
    // Cut off at the end of the file, so a file that stops within the fill is not read past its
    // end; check_size reports the missing bytes. If the data ends on an aligned offset there is no
    // fill and the loop does not run.
    const uint64_t fill_end = aligned(end) < in.size ? aligned(end) : in.size;
    uint64_t first_bad = 0;
    size_t bad = 0;
    for (uint64_t at = end; at < fill_end; ++at) {
        // The counter moves only on a differing byte, and its old value of 0 marks the first one.
        // Three bad bytes give one fault, placed at the first, with a count of 3.
        if (in.data[at] != PACKAGE_FILL_BYTE && bad++ == 0)
            first_bad = at;
    }
    if (bad > 0)
        add_value_fault_at(r, where, "fill", first_bad, VALUE_HEX8, in.data[first_bad], PACKAGE_FILL_BYTE,
                           "fill byte at 0x%08llX is 0x%02X, expected 0x%02X (%zu of %llu fill bytes differ)",
                           (unsigned long long)first_bad, in.data[first_bad], PACKAGE_FILL_BYTE, bad,
                           (unsigned long long)(aligned(end) - end));
}

/* Checks the data and its fill; returns how the data CRC check went. */
enum ValueCheck PackageCheck::check_data(const std::string &where, const Entry &entry, size_t header_at,
                                         uint16_t computed)
{
    const enum ValueCheck crc =
        check_data_crc(r, in, where, entry.offset, entry.length, entry.data_crc, computed,
                       header_at + PACKAGE_EH_DATA_CRC, header_at + PACKAGE_EH_LENGTH);
    // An entry reaching past the end of the file has no fill to look at, and check_fill would
    // start from an offset outside the input.
    if (data_inside(in, entry.offset, entry.length))
        check_fill(where, entry);
    return crc;
}

void PackageCheck::check_version_info(const Entry &entry)
{
    const std::string where = "entry 0 (version)";
    // A version entry that is too short gets this one fault; its leading value is then not looked
    // at.
    if (entry.length < PACKAGE_MIN_VERSION_SIZE) {
        add_value_fault_at(
            r, where, "length", PACKAGE_HEADER_SIZE + PACKAGE_EH_LENGTH, VALUE_NUMBER, entry.length,
            PACKAGE_MIN_VERSION_SIZE,
            "length at 0x%08X is %u, below the %u bytes of the shortest version-info file emberwrap "
            "takes",
            PACKAGE_HEADER_SIZE + PACKAGE_EH_LENGTH, entry.length, PACKAGE_MIN_VERSION_SIZE);
        return;
    }
    // The sum is made in 64 bits: an offset of 0xFFFFFFFE plus 4 gives 0x100000002 and is turned
    // away, where 32 bits would wrap to 2 and let the read go ahead.
    if ((uint64_t)entry.offset + 4 > in.size)
        return;
    const uint32_t magic = fmt_get_le32(in.data + entry.offset);
    if (magic < PACKAGE_MIN_VERSION_MAGIC)
        add_value_fault_at(r, where, "version_info", entry.offset, VALUE_HEX32, magic,
                           PACKAGE_MIN_VERSION_MAGIC,
                           "leading value at 0x%08X is 0x%08X, below 0x%08X, which emberwrap refuses",
                           entry.offset, magic, PACKAGE_MIN_VERSION_MAGIC);
}

// Faults do not stop the checks: each test runs and the entry gets its row even when it is
// damaged. The argument i must be a valid index into kEntries, and computed is the data CRC that
// run() worked out beforehand.
void PackageCheck::check_entry(size_t i, const Entry &entry, uint64_t expected_offset, uint16_t computed)
{
    const Expected &expected = kEntries[i];
    const std::string where = strf("entry %zu (%s)", i, expected.name);
    // The file header takes the first header-sized slot, so entry 0 starts at one
    // PACKAGE_HEADER_SIZE and entry 1 at two. Fault positions are built from this.
    const size_t header_at = PACKAGE_HEADER_SIZE * (i + 1);
    if (entry.type != expected.type)
        add_value_fault_at(r, where, "type", header_at + PACKAGE_EH_TYPE, VALUE_NUMBER, entry.type,
                           expected.type, "type at 0x%08zX is %u, expected %u", header_at + PACKAGE_EH_TYPE,
                           entry.type, expected.type);
    if (entry.reserved != 0)
        add_value_fault_at(r, where, "reserved", header_at + PACKAGE_EH_RESERVED, VALUE_HEX8, entry.reserved,
                           0, "reserved byte at 0x%08zX is 0x%02X", header_at + PACKAGE_EH_RESERVED,
                           entry.reserved);
    if (entry.index != i)
        add_value_fault_at(r, where, "index", header_at + PACKAGE_EH_INDEX, VALUE_NUMBER, entry.index, i,
                           "index at 0x%08zX is %u, expected %zu", header_at + PACKAGE_EH_INDEX, entry.index,
                           i);
    check_name(where, header_at, entry, expected);
    if (entry.offset != expected_offset)
        add_value_fault_at(r, where, "offset", header_at + PACKAGE_EH_OFFSET, VALUE_HEX32, entry.offset,
                           expected_offset, "offset at 0x%08zX is 0x%08X, expected 0x%08llX",
                           header_at + PACKAGE_EH_OFFSET, entry.offset, (unsigned long long)expected_offset);
    const enum ValueCheck data_check = check_data(where, entry, header_at, computed);

    const uint64_t end = (uint64_t)entry.offset + entry.length;
    Row row;
    row.values.push_back(number_value("index", "#", entry.index));
    row.values.push_back(number_value("type", "type", entry.type));
    row.values.push_back(text_value("name", "name", name_text(entry)));
    row.values.push_back(number_value("offset", "offset", entry.offset, VALUE_HEX32));
    row.values.push_back(number_value("length", "length", entry.length));
    // The fill length is not stored in the file; it is worked out as the distance from the data's
    // end to the next aligned offset.
    row.values.push_back(number_value("fill", "fill", aligned(end) - end));
    row.values.push_back(number_value("data_crc", "data CRC", entry.data_crc, VALUE_HEX16, data_check));
    r.rows.push_back(row);
    // Only data wholly within the file becomes a payload, and package_payloads relies on this:
    // fewer than two payloads means an incomplete package. The names come from kEntries, so a
    // damaged stored name does not reach the output.
    if (end <= in.size)
        r.payloads.push_back(Payload{expected.name, expected.file, in.data + entry.offset, entry.length, 0});
}

// The end of the layout includes the last entry's fill. It is held against the size the header
// records and, separately, against the real size, so a cut file whose header is right gets just
// the truncation fault.
void PackageCheck::check_size(uint64_t layout_end)
{
    if (file_size != layout_end)
        add_value_fault_at(r, "file header", "file_size", PACKAGE_FH_FILE_SIZE, VALUE_NUMBER, file_size,
                           layout_end, "file size at 0x%08X is %u, the entries end at %llu",
                           PACKAGE_FH_FILE_SIZE, file_size, (unsigned long long)layout_end);
    if (in.size > layout_end)
        add_value_fault_at(r, "file", "trailing", layout_end, VALUE_NUMBER, in.size, layout_end,
                           "%llu trailing byte(s) after the package ends at 0x%08llX",
                           (unsigned long long)(in.size - layout_end), (unsigned long long)layout_end);
    else if (in.size < layout_end)
        add_value_fault_at(r, "file", "size", in.size, VALUE_NUMBER, in.size, layout_end,
                           "truncated: %zu bytes, the package needs %llu", in.size,
                           (unsigned long long)layout_end);
}

Probe PackageCheck::run()
{
    // Set before any check can fail, so that a report picked by evidence still names its format
    // and its rows.
    r.format = FORMAT_PACKAGE;
    r.rows_key = "entries";
    r.fields.push_back(number_value("header_key", "header key", key, VALUE_HEX16));
    if (in.size < PACKAGE_HEADER_SIZE) {
        const std::string text =
            strf("%zu bytes, too short for the %d-byte file header", in.size, PACKAGE_HEADER_SIZE);
        add_fault_at(r, "file", "size", in.size, "%s", text.c_str());
        return failed_probe(r, 0);
    }
    const Probe probe = check_file_header();
    if (!probe.fits)
        return probe;
    // The probe still fits, because the file header was good: a package cut within its entry
    // headers is reported as a truncated package, with no rows and no payloads.
    if (in.size < PACKAGE_DATA_START) {
        add_fault_at(r, "file", "size", in.size,
                     "truncated: %zu bytes, too short for the entry headers that end at %d", in.size,
                     PACKAGE_DATA_START);
        return probe;
    }

    /* Both entries' data CRCs in one run of batches, then the checks in
     * order. */
    Entry entries[PACKAGE_ENTRY_COUNT];
    const uint8_t *data[PACKAGE_ENTRY_COUNT];
    size_t sizes[PACKAGE_ENTRY_COUNT];
    uint16_t computed[PACKAGE_ENTRY_COUNT];
    for (size_t i = 0; i < PACKAGE_ENTRY_COUNT; ++i) {
        entries[i] = decode_entry(in.data + PACKAGE_HEADER_SIZE * (i + 1), key);
        const bool inside = data_inside(in, entries[i].offset, entries[i].length);
        // An entry outside the file is handed over as zero bytes at the start of the input, so no
        // pointer beyond the input is formed and the arrays keep one slot per entry.
        data[i] = in.data + (inside ? entries[i].offset : 0);
        sizes[i] = inside ? entries[i].length : 0;
    }
    chunked_crc16_many(in, data, sizes, computed, PACKAGE_ENTRY_COUNT);
    uint64_t expected_offset = PACKAGE_DATA_START;
    for (size_t i = 0; i < PACKAGE_ENTRY_COUNT; ++i) {
        const Entry &entry = entries[i];
        check_entry(i, entry, expected_offset, computed[i]);
        if (i == 0)
            check_version_info(entry);
        else if (entry.length == 0)
            add_value_fault_at(r, "entry 1 (ember)", "length", 2 * PACKAGE_HEADER_SIZE + PACKAGE_EH_LENGTH,
                               VALUE_NUMBER, 0, 1,
                               "length at 0x%08X is 0: the ember image is empty, which emberwrap refuses",
                               2 * PACKAGE_HEADER_SIZE + PACKAGE_EH_LENGTH);
        // Follows from the offset the entry stores, not from the one expected of it. A wrong
        // offset in entry 0 therefore also shifts what is expected of entry 1.
        expected_offset = aligned((uint64_t)entry.offset + entry.length);
    }
    check_size(expected_offset);
    return probe;
}

/* The structural checks of a file that is no package as it stands,
 * counted for detection: the file header under the given key, then the
 * table and entries under the key that fits (another one when the header
 * checks under it), the sizes last. The evidence is what chance does not
 * give: a header CRC or table CRC that holds, reserved bytes that say a key
 * fits, or an entry's data CRC where the chain of offsets puts its data. */
void weigh(const Input &in, uint16_t key, Probe &probe)
{
    // The tally call counts the check and hands back its result. The counts add up in the probe
    // that run() returned; a file shorter than one header adds a single failed check.
    if (!tally(probe, in.size >= PACKAGE_HEADER_SIZE))
        return;
    const PlainHeader plain = descrambled(in.data, key);
    const bool crc_ok =
        tally(probe, package_header_crc(plain.bytes) == package_decode_header(plain.bytes).header_crc);
    // tally stands to the left of the || so that it is called whatever crc_ok is. Swapped, a good
    // CRC would skip the check and change the count of checks made.
    bool evidence = tally(probe, key_fits(in.data, key)) || crc_ok;
    uint16_t used = key;
    bool checks = false;
    /* Under another key only a header that checks completely counts: near
     * zero reserved bytes under some key are no evidence, since a file of
     * zeros has them under key 0. */
    if (!evidence && find_key(in.data, key, &used, &checks))
        evidence = checks;
    // find_key may have left a key here that only looks right. Without evidence the table and
    // entries are read under the given key instead.
    if (!evidence)
        used = key;

    const PackageHeader header = package_decode_header(descrambled(in.data, used).bytes);
    tally(probe, header.entry_count == PACKAGE_ENTRY_COUNT);
    // Without the whole table no entry can be read, so the result rests on the file header alone.
    if (!tally(probe, in.size >= PACKAGE_DATA_START)) {
        probe.evidence = evidence;
        return;
    }
    // The table CRC is taken over the stored bytes, but the value it must match comes from the
    // header descrambled under the chosen key. A stored value of 0 does not count, so a blank
    // field is never evidence.
    evidence =
        tally(probe, header.table_crc != 0
                         && zx_crc16(in.data + PACKAGE_HEADER_SIZE, PACKAGE_DATA_START - PACKAGE_HEADER_SIZE)
                                == header.table_crc)
        || evidence;
    /* The entries first and the data CRCs the chain of offsets places, in
     * one run of batches given back as they are done with, so that memory
     * stays flat in the file's size; then the tally. */
    Entry entries[PACKAGE_ENTRY_COUNT];
    bool chained[PACKAGE_ENTRY_COUNT];
    bool inside[PACKAGE_ENTRY_COUNT];
    const uint8_t *data[PACKAGE_ENTRY_COUNT];
    size_t sizes[PACKAGE_ENTRY_COUNT];
    uint16_t computed[PACKAGE_ENTRY_COUNT];
    uint64_t expected_offset = PACKAGE_DATA_START;
    for (size_t i = 0; i < PACKAGE_ENTRY_COUNT; ++i) {
        const Entry &entry = entries[i] = decode_entry(in.data + PACKAGE_HEADER_SIZE * (i + 1), used);
        chained[i] = entry.offset == expected_offset;
        inside[i] = entry.length > 0 && data_inside(in, entry.offset, entry.length);
        // Data is read only where the chain puts it, within the file and with a CRC to compare; a
        // damaged offset or length thus cannot send the CRC over unrelated bytes.
        const bool wanted = chained[i] && inside[i] && entry.data_crc != 0;
        data[i] = in.data + (wanted ? entry.offset : 0);
        // An unwanted entry gets a length of 0, and its computed value carries no meaning. The
        // tally below repeats the same conditions before it compares the CRC.
        sizes[i] = wanted ? entry.length : 0;
        expected_offset = aligned((uint64_t)entry.offset + entry.length);
    }
    chunked_crc16_many(in, data, sizes, computed, PACKAGE_ENTRY_COUNT);
    // Six checks for each of the two entries. With the six before them and the two sizes after, a
    // file that holds the whole table adds 20 checks to the probe, whether they pass or not.
    for (size_t i = 0; i < PACKAGE_ENTRY_COUNT; ++i) {
        const Entry &entry = entries[i];
        tally(probe, entry.type == kEntries[i].type);
        tally(probe, entry.index == i);
        tally(probe, name_text(entry) == kEntries[i].name);
        tally(probe, chained[i]);
        tally(probe, inside[i]);
        evidence =
            tally(probe, chained[i] && inside[i] && entry.data_crc != 0 && computed[i] == entry.data_crc)
            || evidence;
    }
    // If an entry's offset or length is damaged, this end is usually wrong too, and both size
    // checks then fail with it.
    tally(probe, header.file_size == expected_offset);
    tally(probe, in.size == expected_offset);
    probe.evidence = evidence;
}

} // namespace

// The report is filled by the check alone; weigh changes nothing but the probe. It runs only for a
// file that does not fit, as detection takes a fitting format at once and needs no count for it.
Probe inspect_package(const Input &in, uint16_t key, Report &report)
{
    report.key = key;
    PackageCheck check(in, key, report);
    Probe probe = check.run();
    if (!probe.fits)
        weigh(in, key, probe);
    return probe;
}

} // namespace loupe
