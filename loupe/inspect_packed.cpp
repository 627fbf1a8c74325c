// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "format_bytes.h"
#include "format_packed.h"

#include <lz4.h>

#include <limits.h>

#include <new>

namespace loupe
{

namespace
{

enum WalkEnd { WALK_OK, WALK_LEFT_OVER, WALK_CUT_SHORT, WALK_SIZE, WALK_BAD_OFFSET };

struct Walk {
    enum WalkEnd end;
    size_t at;         /* where in the block the walk stopped */
    uint64_t produced; /* bytes the sequences up to there decode to */
    unsigned offset;   /* the match offset that reached too far back */
};

/* Reads an LZ4 length: the 4-bit start plus extension bytes while they are
 * 255. Returns false when the block ends inside it. */
bool read_length(const uint8_t *block, size_t size, size_t *ip, uint64_t *length)
{
    if (*length != 15)
        return true;
    uint8_t more = 255;
    while (more == 255) {
        if (*ip >= size)
            return false;
        more = block[(*ip)++];
        *length += more;
    }
    return true;
}

/* Follows the block's sequences without decoding them, to tell where and
 * why a block that LZ4 refuses goes wrong: the library says only that it
 * does. expected is the header's size; window is how far before the data
 * matches may reach (the dictionary's part). */
Walk walk_block(const uint8_t *block, size_t size, uint64_t expected, uint64_t window)
{
    size_t ip = 0;
    uint64_t op = 0;
    for (;;) {
        if (ip >= size)
            return Walk{WALK_CUT_SHORT, ip, op, 0};
        const uint8_t token = block[ip++];
        uint64_t literals = token >> 4;
        if (!read_length(block, size, &ip, &literals))
            return Walk{WALK_CUT_SHORT, size, op, 0};
        if (literals > size - ip)
            return Walk{WALK_CUT_SHORT, size, op + (size - ip), 0};
        ip += (size_t)literals;
        op += literals;
        /* The last sequence is literals alone, ending the block. */
        if (ip == size)
            return Walk{op == expected ? WALK_OK : WALK_SIZE, ip, op, 0};
        if (op == expected)
            return Walk{WALK_LEFT_OVER, ip, op, 0};
        if (size - ip < 2)
            return Walk{WALK_CUT_SHORT, size, op, 0};
        const unsigned offset = fmt_get_le16(block + ip);
        if (offset == 0 || offset > op + window)
            return Walk{WALK_BAD_OFFSET, ip, op, offset};
        ip += 2;
        uint64_t match = token & 15;
        if (!read_length(block, size, &ip, &match))
            return Walk{WALK_CUT_SHORT, size, op, 0};
        op += match + 4;
    }
}

class PackedCheck
{
public:
    PackedCheck(const Input &input, const Dictionary &dictionary, Report &report)
        : in(input), dict(dictionary), r(report)
    {
    }

    Probe run();

private:
    Probe check_block();
    bool dictionary_fits();
    void decode();

    const Input &in;
    const Dictionary &dict;
    Report &r;
    const uint8_t *block = NULL;
    size_t block_size = 0;
    uint32_t expected = 0;
};

Probe PackedCheck::check_block()
{
    const uint64_t window = r.dict_size < PACKED_DICT_WINDOW ? r.dict_size : PACKED_DICT_WINDOW;
    const Walk walk = walk_block(block, block_size, expected, window);
    const size_t at = PACKED_HEADER_SIZE + walk.at;
    switch (walk.end) {
    case WALK_OK:
        return Probe{true, 3, std::string(), Fault()};
    case WALK_LEFT_OVER:
        add_value_fault_at(r, "block", "trailing", at, VALUE_NUMBER, in.size, at,
                           "%zu byte(s) left over after the block ends at 0x%08zX", in.size - at, at);
        return failed_probe(r, 2);
    case WALK_CUT_SHORT:
        add_value_fault_at(r, "block", "size", at, VALUE_NUMBER, walk.produced, expected,
                           "cut short at 0x%08zX, after %llu of the %u bytes the header records", at,
                           (unsigned long long)walk.produced, expected);
        /* Only a block that got well along counts as a cut packed image:
         * random bytes often run out of input too. */
        return failed_probe(r, walk.produced <= expected && walk.produced * 4 >= expected ? 2 : 1);
    case WALK_SIZE:
        add_value_fault_at(r, "header", "uncompressed_size", PACKED_UNCOMPRESSED_SIZE, VALUE_NUMBER, expected,
                           walk.produced,
                           "uncompressed size at 0x%08X is %u, the block decodes to %llu bytes",
                           PACKED_UNCOMPRESSED_SIZE, expected, (unsigned long long)walk.produced);
        return failed_probe(r, 2);
    case WALK_BAD_OFFSET:
        break;
    }
    add_fault_at(r, "block", "block", at,
                 "the match at 0x%08zX reaches %u bytes back, before the start of the data%s", at,
                 walk.offset, r.dict_size > 0 ? " and the dictionary" : "");
    return failed_probe(r, 1);
}

bool PackedCheck::dictionary_fits()
{
    if (dict.path == NULL) {
        if (r.dict_size == 0)
            return true;
        add_fault_at(
            r, "header", "dict_size", PACKED_DICT_SIZE,
            "dictionary size at 0x%08X is %u: the image was made with a dictionary; give it with --dict "
            "FILE to check the block",
            PACKED_DICT_SIZE, r.dict_size);
        return false;
    }
    if (dict.size != r.dict_size) {
        add_value_fault_at(r, "header", "dict_size", PACKED_DICT_SIZE, VALUE_NUMBER, r.dict_size, dict.size,
                           "dictionary size at 0x%08X is %u bytes, the dictionary %s has %llu",
                           PACKED_DICT_SIZE, r.dict_size, dict.path, (unsigned long long)dict.size);
        return false;
    }
    return true;
}

void PackedCheck::decode()
{
    try {
        /* Not zeroed first: a block LZ4 takes writes every byte, and the
         * bytes of one it refuses are never read. */
        r.decoded.reset(new uint8_t[expected]);
    } catch (const std::bad_alloc &) {
        /* The machine's limit, not the file's fault: the block is unchecked. */
        r.cannot_check = strf("not enough memory to decode its block (%u bytes)", expected);
        return;
    }
    const char *window = dict.window.empty() ? NULL : (const char *)dict.window.data();
    const int decoded =
        LZ4_decompress_safe_usingDict((const char *)block, (char *)r.decoded.get(), (int)block_size,
                                      (int)expected, window, (int)dict.window.size());
    if (decoded == (int)expected) {
        r.payloads.push_back(Payload{"image", "image.bin", r.decoded.get(), expected, 0});
        return;
    }
    add_fault_at(r, "block", "block", PACKED_HEADER_SIZE,
                 "LZ4 refuses the block at 0x%08X (%d): it breaks the rules of the block format",
                 PACKED_HEADER_SIZE, decoded);
    r.decoded.reset();
}

Probe PackedCheck::run()
{
    r.format = FORMAT_PACKED;
    if (in.size < PACKED_HEADER_SIZE) {
        add_fault_at(r, "file", "size", in.size, "%zu bytes, too short for the %d-byte header", in.size,
                     PACKED_HEADER_SIZE);
        return failed_probe(r, 0);
    }
    r.dict_size = fmt_get_le32(in.data + PACKED_DICT_SIZE);
    r.dict_addr = fmt_get_le32(in.data + PACKED_DICT_ADDR);
    r.load_addr = fmt_get_le32(in.data + PACKED_LOAD_ADDR);
    r.dict_path = dict.path;
    expected = fmt_get_le32(in.data + PACKED_UNCOMPRESSED_SIZE);
    block = in.data + PACKED_HEADER_SIZE;
    block_size = in.size - PACKED_HEADER_SIZE;

    r.fields.push_back(number_value("dict_size", "dictionary size", r.dict_size));
    r.fields.push_back(number_value("dict_addr", "dictionary address", r.dict_addr, VALUE_HEX32));
    r.fields.push_back(number_value("load_addr", "load address", r.load_addr, VALUE_HEX32));
    r.fields.push_back(number_value("uncompressed_size", "uncompressed size", expected));
    r.fields.push_back(number_value("block_size", "block size", block_size));
    if (expected > 0)
        r.fields.push_back(percent_value("ratio", "ratio", (double)block_size / expected * 100.0));
    r.fields.push_back(optional_text_value("dictionary", "dictionary", dict.path != NULL,
                                           dict.path != NULL ? dict.path : "",
                                           r.dict_size > 0 ? "needed, not given" : "none"));

    if (block_size == 0) {
        add_fault_at(r, "block", "size", in.size, "missing: the file ends after the header");
        return failed_probe(r, 1);
    }
    if (block_size > INT_MAX) {
        add_fault_at(r, "block", "size", PACKED_HEADER_SIZE, "%zu bytes, more than one LZ4 block can be",
                     block_size);
        return failed_probe(r, 1);
    }
    if (expected > PACKED_MAX_UNCOMPRESSED) {
        add_value_fault_at(r, "header", "uncompressed_size", PACKED_UNCOMPRESSED_SIZE, VALUE_NUMBER, expected,
                           PACKED_MAX_UNCOMPRESSED,
                           "uncompressed size at 0x%08X is %u, above the %u bytes one LZ4 block holds",
                           PACKED_UNCOMPRESSED_SIZE, expected, PACKED_MAX_UNCOMPRESSED);
        return failed_probe(r, 1);
    }
    const Probe probe = check_block();
    if (probe.fits && dictionary_fits())
        decode();
    return probe;
}

/* The structural checks of a file that is no packed image as it stands,
 * counted for detection: the header's sizes, then the walk of the block.
 * A packed image has no checksum; the evidence is a block whose sequences
 * hold, every match within reach, over at least a quarter of the size the
 * header records, and no more than four times it. Random bytes fail at
 * their first match or fall far short of a random size. */
void weigh(const Input &in, Probe &probe)
{
    if (!tally(probe, in.size >= PACKED_HEADER_SIZE))
        return;
    const uint32_t dict_size = fmt_get_le32(in.data + PACKED_DICT_SIZE);
    const uint32_t expected = fmt_get_le32(in.data + PACKED_UNCOMPRESSED_SIZE);
    const size_t block_size = in.size - PACKED_HEADER_SIZE;
    const bool sized = tally(probe, expected > 0 && expected <= PACKED_MAX_UNCOMPRESSED);
    if (!tally(probe, block_size > 0 && block_size <= INT_MAX))
        return;
    const uint64_t window = dict_size < PACKED_DICT_WINDOW ? dict_size : PACKED_DICT_WINDOW;
    const Walk walk = walk_block(in.data + PACKED_HEADER_SIZE, block_size, expected, window);
    const bool reached = tally(probe, walk.end != WALK_BAD_OFFSET);
    const bool along = tally(probe, walk.produced * 4 >= expected && walk.produced <= (uint64_t)expected * 4);
    tally(probe, walk.end != WALK_CUT_SHORT && walk.end != WALK_LEFT_OVER);
    tally(probe, walk.end == WALK_OK);
    probe.evidence = sized && reached && along;
}

} // namespace

Probe inspect_packed(const Input &in, const Dictionary &dict, Report &report)
{
    PackedCheck check(in, dict, report);
    Probe probe = check.run();
    if (!probe.fits)
        weigh(in, probe);
    return probe;
}

} // namespace loupe
