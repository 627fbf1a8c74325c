// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "format_banks.h"
#include "zx_checksum.h"

#include <algorithm>

namespace loupe
{

namespace
{

/* A header as stored, with the CRC its bytes give. */
struct Bank : BankHeader {
    uint16_t header_computed;
};

Bank decode_bank(const uint8_t *p)
{
    Bank bank;
    static_cast<BankHeader &>(bank) = bank_decode_header(p);
    bank.header_computed = bank_header_crc(p);
    return bank;
}

/* The CRCs of the banks' data, by bank number, for the banks whose data
 * lies within the file; known says which were computed. */
struct DataCrcs {
    std::vector<uint16_t> crc;
    std::vector<bool> known;
};

/* The CRCs of the data of the banks in wanted (numbers into headers), those
 * not yet known, in one run of batches, into *crcs. */
void compute_data_crcs(const Input &in, const std::vector<Bank> &headers, const std::vector<size_t> &wanted,
                       DataCrcs *crcs)
{
    std::vector<const uint8_t *> data;
    std::vector<size_t> sizes;
    std::vector<size_t> numbers;
    for (size_t k : wanted) {
        if (k < crcs->known.size() && crcs->known[k])
            continue;
        data.push_back(in.data + headers[k].offset);
        sizes.push_back(headers[k].length);
        numbers.push_back(k);
    }
    std::vector<uint16_t> found(numbers.size());
    chunked_crc16_many(in, data.data(), sizes.data(), found.data(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        const size_t k = numbers[i];
        if (k >= crcs->known.size()) {
            crcs->known.resize(k + 1, false);
            crcs->crc.resize(k + 1, 0);
        }
        crcs->crc[k] = found[i];
        crcs->known[k] = true;
    }
}

class BanksCheck
{
public:
    BanksCheck(const Input &input, Report &report) : in(input), r(report) {}

    Probe run();

    /* The data CRCs run() computed, by bank: what weigh_chain needs again. */
    const DataCrcs &data_crcs() const { return crcs; }

private:
    Probe check_first(const Bank &first);
    void check_bank(size_t k, const Bank &bank, uint64_t expected_offset);
    enum ValueCheck check_data(const std::string &where, size_t k, const Bank &bank);
    void check_overlaps();

    const Input &in;
    Report &r;
    size_t count = 0;
    std::vector<Bank> banks;
    DataCrcs crcs;
};

Probe BanksCheck::check_first(const Bank &first)
{
    count = first.count_or_number;
    const bool crc_ok = first.header_crc == first.header_computed;
    const bool layout_ok = count >= 1 && first.offset == (uint64_t)BANK_HEADER_SIZE * count;
    if (crc_ok && layout_ok)
        return Probe{true, 3, std::string(), Fault()};

    if (!crc_ok)
        add_value_fault_at(r, "bank 0", "header_crc", BANK_HEADER_CRC, VALUE_HEX16, first.header_crc,
                           first.header_computed, "header CRC at 0x%08X is 0x%04X, the header gives 0x%04X",
                           BANK_HEADER_CRC, first.header_crc, first.header_computed);
    else if (count == 0)
        add_value_fault_at(r, "bank 0", "count", BANK_COUNT_OR_NUMBER, VALUE_NUMBER, 0, 1,
                           "bank count at 0x%08X is 0", BANK_COUNT_OR_NUMBER);
    else
        add_value_fault_at(r, "bank 0", "offset", BANK_OFFSET, VALUE_HEX32, first.offset,
                           (uint64_t)BANK_HEADER_SIZE * count,
                           "offset at 0x%08X is 0x%08X, but %zu headers end at 0x%08zX", BANK_OFFSET,
                           first.offset, count, (size_t)BANK_HEADER_SIZE * count);
    return failed_probe(r, crc_ok || layout_ok ? 2 : 1);
}

enum ValueCheck BanksCheck::check_data(const std::string &where, size_t k, const Bank &bank)
{
    const size_t at = k * BANK_HEADER_SIZE;
    const uint16_t computed = k < crcs.known.size() && crcs.known[k] ? crcs.crc[k] : 0;
    const enum ValueCheck crc = check_data_crc(r, in, where, bank.offset, bank.length, bank.data_crc,
                                               computed, at + BANK_DATA_CRC, at + BANK_LENGTH);
    if (crc == CHECK_OK && bank.data_crc == 0)
        add_fault_at(r, where, "data_crc", at + BANK_DATA_CRC,
                     "data CRC at 0x%08zX is 0, which stitch never writes", at + BANK_DATA_CRC);
    return crc;
}

void BanksCheck::check_bank(size_t k, const Bank &bank, uint64_t expected_offset)
{
    const std::string where = strf("bank %zu", k);
    const size_t at = k * BANK_HEADER_SIZE;
    if (k > 0 && bank.count_or_number != k - 1)
        add_value_fault_at(r, where, "number", at + BANK_COUNT_OR_NUMBER, VALUE_NUMBER, bank.count_or_number,
                           k - 1, "number at 0x%08zX is %u, expected %zu", at + BANK_COUNT_OR_NUMBER,
                           bank.count_or_number, k - 1);
    if (k > 0 && bank.header_crc != bank.header_computed)
        add_value_fault_at(r, where, "header_crc", at + BANK_HEADER_CRC, VALUE_HEX16, bank.header_crc,
                           bank.header_computed, "header CRC at 0x%08zX is 0x%04X, the header gives 0x%04X",
                           at + BANK_HEADER_CRC, bank.header_crc, bank.header_computed);
    else if (bank.header_crc == 0)
        add_fault_at(r, where, "header_crc", at + BANK_HEADER_CRC,
                     "header CRC at 0x%08zX is 0, which stitch never writes", at + BANK_HEADER_CRC);
    if (bank.length == 0)
        add_fault_at(r, where, "length", at + BANK_LENGTH,
                     "length at 0x%08zX is 0; stitch writes no empty bank", at + BANK_LENGTH);
    if (bank.offset != expected_offset)
        add_value_fault_at(r, where, "offset", at + BANK_OFFSET, VALUE_HEX32, bank.offset, expected_offset,
                           "offset at 0x%08zX is 0x%08X, expected 0x%08llX", at + BANK_OFFSET, bank.offset,
                           (unsigned long long)expected_offset);
    const enum ValueCheck data_check = check_data(where, k, bank);

    const uint64_t end = (uint64_t)bank.base + bank.length;
    if (end > 0x100000000ull)
        add_warning(r, where, "base 0x%08X + length %u passes 4 GiB", bank.base, bank.length);

    Row row;
    row.values.push_back(number_value("bank", "#", k));
    row.values.push_back(number_value("count_or_number", "count/no.", bank.count_or_number));
    row.values.push_back(number_value("base", "base", bank.base, VALUE_HEX32));
    row.values.push_back(number_value("length", "length", bank.length));
    row.values.push_back(number_value("end", "end (excl.)", end, VALUE_HEX32));
    row.values.push_back(number_value("offset", "offset", bank.offset, VALUE_HEX32));
    row.values.push_back(number_value("data_crc", "data CRC", bank.data_crc, VALUE_HEX16, data_check));
    row.values.push_back(number_value("header_crc", "header CRC", bank.header_crc, VALUE_HEX16,
                                      bank.header_crc == bank.header_computed ? CHECK_OK : CHECK_FAULT));
    r.rows.push_back(row);
    if ((uint64_t)bank.offset + bank.length <= in.size)
        r.payloads.push_back(Payload{strf("bank%zu", k), strf("bank%02zu.bin", k), in.data + bank.offset,
                                     bank.length, bank.base});
}

/* Banks whose address ranges overlap, found in one pass over the banks in
 * base order: each is compared with the one reaching furthest before it. */
void BanksCheck::check_overlaps()
{
    std::vector<size_t> order(banks.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return banks[a].base < banks[b].base; });
    size_t furthest = 0;
    uint64_t furthest_end = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const Bank &bank = banks[order[i]];
        const uint64_t end = (uint64_t)bank.base + bank.length;
        if (i > 0 && bank.length > 0 && bank.base < furthest_end) {
            const Bank &other = banks[furthest];
            add_warning(r, strf("bank %zu", order[i]),
                        "addresses [0x%08X, 0x%08llX) overlap bank %zu at [0x%08X, 0x%08llX)", bank.base,
                        (unsigned long long)end, furthest, other.base,
                        (unsigned long long)other.base + other.length);
        }
        if (end > furthest_end) {
            furthest_end = end;
            furthest = order[i];
        }
    }
}

Probe BanksCheck::run()
{
    r.format = FORMAT_BANKS;
    r.rows_key = "banks";
    if (in.size < BANK_HEADER_SIZE) {
        add_fault_at(r, "file", "size", in.size, "%zu bytes, too short for a %d-byte bank header", in.size,
                     BANK_HEADER_SIZE);
        return failed_probe(r, 0);
    }
    const Bank first = decode_bank(in.data);
    const Probe probe = check_first(first);
    /* A first header that fails only its CRC still places the banks: check
     * them all (for --format banks), though detection has said no. */
    if (!probe.fits && (count == 0 || first.offset != (uint64_t)BANK_HEADER_SIZE * count))
        return probe;

    r.fields.push_back(number_value("bank_count", "banks", count));
    const size_t headers = BANK_HEADER_SIZE * count;
    if (headers > in.size)
        add_fault_at(r, "file", "size", in.size,
                     "truncated: %zu bytes, too short for the %zu bank headers that end at 0x%08zX", in.size,
                     count, headers);

    /* The headers first, then the data CRCs of all the banks inside the
     * file in batches, then each bank's checks in order. */
    for (size_t k = 0; k < count && (k + 1) * BANK_HEADER_SIZE <= in.size; ++k)
        banks.push_back(decode_bank(in.data + k * BANK_HEADER_SIZE));
    std::vector<size_t> inside;
    for (size_t k = 0; k < banks.size(); ++k) {
        if (data_inside(in, banks[k].offset, banks[k].length))
            inside.push_back(k);
    }
    compute_data_crcs(in, banks, inside, &crcs);
    uint64_t expected_offset = headers;
    for (size_t k = 0; k < banks.size(); ++k) {
        check_bank(k, banks[k], expected_offset);
        expected_offset = (uint64_t)banks[k].offset + banks[k].length;
    }
    if (banks.size() == count) {
        uint64_t total = headers;
        for (const Bank &bank : banks)
            total += bank.length;
        r.fields.push_back(number_value("data_end", "data ends at", total, VALUE_HEX32));
        if (in.size > total)
            add_value_fault_at(r, "file", "trailing", total, VALUE_NUMBER, in.size, total,
                               "%llu trailing byte(s) after the last bank ends at 0x%08llX",
                               (unsigned long long)(in.size - total), (unsigned long long)total);
        else if (in.size < total)
            add_value_fault_at(r, "file", "size", in.size, VALUE_NUMBER, in.size, total,
                               "truncated: %zu bytes, the banks need %llu", in.size,
                               (unsigned long long)total);
    }
    check_overlaps();
    return probe;
}

/* The chain of count headers from the first, counted into probe: their
 * numbers, CRCs, offsets and data, up to a header that bears neither its
 * number nor its CRC. Returns whether a CRC holds where chance does not put
 * one: that of a later header that also bears its number, or that of data
 * where the chain of offsets puts it. */
bool weigh_chain(const Input &in, Probe &probe, size_t count, DataCrcs *crcs)
{
    /* The chain's headers first, up to the one that ends it, and the data
     * CRCs it needs (those the check has not computed already) in batches;
     * then the tally. Only data the chain places is read, in chunks given
     * back as they are done with: the banks then never overlap, and memory
     * stays flat in the file's size. */
    std::vector<Bank> chain;
    std::vector<size_t> wanted;
    uint64_t expected_offset = (uint64_t)BANK_HEADER_SIZE * count;
    for (size_t k = 0; k < count && (k + 1) * BANK_HEADER_SIZE <= in.size; ++k) {
        const Bank bank = decode_bank(in.data + k * BANK_HEADER_SIZE);
        const bool chained = bank.offset == expected_offset;
        chain.push_back(bank);
        /* A header with neither its number nor its CRC ends the chain:
         * what follows is no header of it. */
        if (k > 0 && bank.count_or_number != k - 1
            && !(bank.header_crc == bank.header_computed && bank.header_crc != 0))
            break;
        if (bank.length > 0 && data_inside(in, bank.offset, bank.length) && chained && bank.data_crc != 0)
            wanted.push_back(k);
        expected_offset = (uint64_t)bank.offset + bank.length;
    }
    compute_data_crcs(in, chain, wanted, crcs);

    bool evidence = false;
    expected_offset = (uint64_t)BANK_HEADER_SIZE * count;
    size_t k = 0;
    for (; k < chain.size(); ++k) {
        const Bank &bank = chain[k];
        const bool chained = bank.offset == expected_offset;
        if (k > 0) {
            const bool numbered = tally(probe, bank.count_or_number == k - 1);
            const bool crc_ok = tally(probe, bank.header_crc == bank.header_computed && bank.header_crc != 0);
            evidence = evidence || (numbered && crc_ok);
            tally(probe, chained);
            if (!numbered && !crc_ok)
                break;
        }
        const bool inside = tally(probe, bank.length > 0 && data_inside(in, bank.offset, bank.length));
        const bool data_ok =
            tally(probe, inside && chained && bank.data_crc != 0 && crcs->crc[k] == bank.data_crc);
        evidence = evidence || data_ok;
        expected_offset = (uint64_t)bank.offset + bank.length;
    }
    if (tally(probe, k == count))
        tally(probe, in.size == expected_offset);
    return evidence;
}

/* The structural checks of a file that is no linked image as it stands,
 * counted for detection: the first header as the fitting test reads it,
 * then the chain of headers. When the count and the first header's offset
 * disagree, one of them is damaged: the chain of as many headers as the
 * offset tells is weighed first (a damaged count leaves the offset saying
 * how many headers there are), and when it finds no evidence, the chain the
 * count tells (a damaged offset leaves the count). The evidence is a CRC
 * that holds where chance does not put one: the first header's, or one the
 * chain finds. */
void weigh(const Input &in, Probe &probe, DataCrcs *crcs)
{
    if (!tally(probe, in.size >= BANK_HEADER_SIZE))
        return;
    const Bank first = decode_bank(in.data);
    const size_t stored_count = first.count_or_number;
    const bool first_ok = tally(probe, first.header_crc == first.header_computed && first.header_crc != 0);
    tally(probe, stored_count >= 1);
    const bool placed =
        tally(probe, stored_count >= 1 && first.offset == (uint64_t)BANK_HEADER_SIZE * stored_count);
    const size_t counted = stored_count >= 1 ? stored_count : 1;
    size_t count = counted;
    if (!placed && first.offset >= BANK_HEADER_SIZE && first.offset % BANK_HEADER_SIZE == 0)
        count = first.offset / BANK_HEADER_SIZE;
    Probe chain = probe;
    bool found = weigh_chain(in, chain, count, crcs);
    if (!found && count != counted) {
        Probe by_count = probe;
        if (weigh_chain(in, by_count, counted, crcs)) {
            chain = by_count;
            found = true;
        }
    }
    probe = chain;
    probe.evidence = first_ok || found;
}

} // namespace

Probe inspect_banks(const Input &in, Report &report)
{
    BanksCheck check(in, report);
    Probe probe = check.run();
    if (!probe.fits) {
        DataCrcs crcs = check.data_crcs();
        weigh(in, probe, &crcs);
    }
    return probe;
}

} // namespace loupe
