// SPDX-License-Identifier: Apache-2.0
/* loupe --diff OLD NEW: both files checked as one format, then compared by
 * what they hold rather than byte for byte. Header fields are compared by
 * key, payloads by name, and a linked image's banks by base address, so
 * that banks stitched in another order, or moved to another base, read as
 * what they are. */

#include "loupe.h"

#include "format_banks.h"
#include "tool_console.h"
#include "tool_io.h"
#include "tool_sha256.h"
#include "zx_build_config.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>

namespace loupe
{

namespace
{

/* fixed: scripts test these exit statuses, the same as a check's */
enum { DIFF_EQUAL = 0, DIFF_DIFFER = 1, DIFF_IO = 3 };

/* fixed: scripts read these names in the JSON "change" member */
enum Change { CHANGE_SAME, CHANGE_CHANGED, CHANGE_ADDED, CHANGE_REMOVED, CHANGE_MOVED, CHANGE_RESIZED };
const char *const k_change_names[] = {"same", "changed", "added", "removed", "moved", "resized"};

/* One of the two files: its bytes, its report and the digests of the file
 * and of each payload. */
struct Side {
    explicit Side(const char *p) : path(p) {}
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;
    const char *path;
    LoadedInput loaded; /* mapped or read; neither for a file too large to read */
    Input in = Input{NULL, NULL, 0};
    Report report;
    std::string sha256;
    /* The payloads compared: the report's, or the whole file for one that
     * fits no format. */
    std::vector<Payload> payloads;
    std::vector<std::string> digests;
};

/* Maps or reads the file; returns the reason it cannot be, without the
 * "loupe: ", or an empty text. A file larger than any the tools write is not
 * read: its report gets the fault a check gives it. */
std::string read_side(Side &side)
{
    const std::string why = load_input(side.path, &side.loaded);
    side.in = side.loaded.input(side.path);
    if (why.empty() && side.loaded.too_large)
        add_value_fault(side.report, "file", "size", VALUE_NUMBER, side.loaded.size, BANK_MAX_IMAGE,
                        "%llu bytes, more than any file emberwrap, stitch or squeezer writes (%llu)",
                        (unsigned long long)side.loaded.size, (unsigned long long)BANK_MAX_IMAGE);
    return why;
}

/* Checks the file read and takes the digests; returns why it could not be
 * checked (memory ran out), or an empty text. */
std::string check_side(Side &side, enum LoupeFormat format, const Settings &given)
{
    if (side.loaded.too_large)
        return std::string(); /* the fault is in its report */
    inspect_file(side.in, format, given, side.report);
    if (!side.report.cannot_check.empty())
        return strf("cannot check %s: %s", shown(side.path).c_str(), side.report.cannot_check.c_str());
    /* The digests a pass in chunks makes, which gives a mapped file back
     * as it goes. */
    add_digests(side.in, side.report);
    side.sha256 = side.report.sha256;
    side.payloads = side.report.payloads;
    if (side.report.format == FORMAT_UNKNOWN)
        side.payloads.push_back(
            Payload{"file", std::string(), side.in.data, side.in.size, 0, side.report.sha256});
    for (const Payload &payload : side.payloads)
        side.digests.push_back(payload.sha256);
    return std::string();
}

/* A header field on both sides; has_old or has_new false where a side
 * lacks it. */
struct FieldChange {
    std::string key;
    bool has_old, has_new;
    Value old_value, new_value;
};

/* One payload on both sides; old_at or new_at is -1 where a side lacks it. */
struct PayloadChange {
    enum Change change;
    long old_at, new_at;      /* index into the side's payloads */
    int64_t first_difference; /* -1: none */
    uint64_t differing_bytes;
};

struct Comparison {
    bool comparable = true; /* false: a side was too large to read */
    bool same_format = true;
    bool faults_differ = false;
    std::vector<FieldChange> fields;
    std::vector<PayloadChange> payloads;
    bool equal = false;
};

bool same_value(const Value &a, const Value &b)
{
    if (a.kind != b.kind || a.absent != b.absent)
        return false;
    return a.kind == VALUE_TEXT      ? a.text == b.text
           : a.kind == VALUE_PERCENT ? a.real == b.real
                                     : a.number == b.number;
}

const Value *find_field(const Report &report, const char *key)
{
    for (const Value &value : report.fields) {
        if (strcmp(value.key, key) == 0)
            return &value;
    }
    return NULL;
}

/* A packed image's digest is its payload's, which the payloads compare. */
bool compared_as_field(const Value &value)
{
    return strcmp(value.key, "image_sha256") != 0;
}

void compare_fields(const Report &a, const Report &b, Comparison &c)
{
    const Value none = number_value("", "", 0);
    for (const Value &old_value : a.fields) {
        if (!compared_as_field(old_value))
            continue;
        const Value *new_value = find_field(b, old_value.key);
        if (new_value == NULL || !same_value(old_value, *new_value))
            c.fields.push_back(FieldChange{old_value.key, true, new_value != NULL, old_value,
                                           new_value != NULL ? *new_value : none});
    }
    for (const Value &new_value : b.fields) {
        if (compared_as_field(new_value) && find_field(a, new_value.key) == NULL)
            c.fields.push_back(FieldChange{new_value.key, false, true, none, new_value});
    }
}

/* Compares the two sides' bytes from their starts, an absent side as
 * empty. */
PayloadChange compared(const Side &a, const Side &b, long old_at, long new_at, enum Change change)
{
    const uint8_t *p = old_at >= 0 ? a.payloads[(size_t)old_at].data : NULL;
    const uint8_t *q = new_at >= 0 ? b.payloads[(size_t)new_at].data : NULL;
    const size_t p_size = old_at >= 0 ? a.payloads[(size_t)old_at].size : 0;
    const size_t q_size = new_at >= 0 ? b.payloads[(size_t)new_at].size : 0;
    const size_t common = p_size < q_size ? p_size : q_size;
    PayloadChange result{change, old_at, new_at, -1,
                         (uint64_t)(p_size > q_size ? p_size - q_size : q_size - p_size)};
    /* In chunks, each given back once compared: two mapped files of many
     * GiB take no more memory than a chunk of each. */
    for (size_t at = 0; at < common;) {
        const size_t n = common - at < LOUPE_CHUNK ? common - at : LOUPE_CHUNK;
        if (memcmp(p + at, q + at, n) != 0) {
            for (size_t i = at; i < at + n; ++i) {
                if (p[i] != q[i]) {
                    result.first_difference =
                        result.first_difference < 0 ? (int64_t)i : result.first_difference;
                    ++result.differing_bytes;
                }
            }
        }
        tool_map_release(a.in.map, p + at, n);
        tool_map_release(b.in.map, q + at, n);
        at += n;
    }
    if (result.first_difference < 0 && p_size != q_size)
        result.first_difference = (int64_t)common;
    if (change == CHANGE_SAME && result.first_difference >= 0)
        result.change = CHANGE_CHANGED;
    return result;
}

/* Payloads of a package or packed image, and a file's whole bytes, are
 * matched by name. */
void compare_by_name(const Side &a, const Side &b, Comparison &c)
{
    std::vector<bool> matched(b.payloads.size(), false);
    for (size_t i = 0; i < a.payloads.size(); ++i) {
        long at = -1;
        for (size_t j = 0; j < b.payloads.size() && at < 0; ++j) {
            if (!matched[j] && b.payloads[j].id == a.payloads[i].id)
                at = (long)j;
        }
        if (at >= 0)
            matched[(size_t)at] = true;
        c.payloads.push_back(compared(a, b, (long)i, at, at >= 0 ? CHANGE_SAME : CHANGE_REMOVED));
    }
    for (size_t j = 0; j < b.payloads.size(); ++j) {
        if (!matched[j])
            c.payloads.push_back(compared(a, b, -1, (long)j, CHANGE_ADDED));
    }
}

/* Banks are matched by base address (same, changed or resized); those left
 * over by their bytes (moved to another base); the rest were removed or
 * added. The rows come in address order. */
void compare_banks(const Side &a, const Side &b, Comparison &c)
{
    std::multimap<uint32_t, size_t> new_by_base;
    for (size_t j = 0; j < b.payloads.size(); ++j)
        new_by_base.insert({b.payloads[j].base, j});
    std::vector<bool> old_matched(a.payloads.size(), false), new_matched(b.payloads.size(), false);
    for (size_t i = 0; i < a.payloads.size(); ++i) {
        const auto found = new_by_base.find(a.payloads[i].base);
        if (found == new_by_base.end())
            continue;
        const size_t j = found->second;
        new_by_base.erase(found);
        old_matched[i] = new_matched[j] = true;
        const bool resized = a.payloads[i].size != b.payloads[j].size;
        c.payloads.push_back(compared(a, b, (long)i, (long)j, resized ? CHANGE_RESIZED : CHANGE_SAME));
    }
    std::multimap<std::string, size_t> new_by_digest;
    for (size_t j = 0; j < b.payloads.size(); ++j) {
        if (!new_matched[j] && !b.digests[j].empty())
            new_by_digest.insert({b.digests[j], j});
    }
    for (size_t i = 0; i < a.payloads.size(); ++i) {
        const auto found =
            old_matched[i] || a.digests[i].empty() ? new_by_digest.end() : new_by_digest.find(a.digests[i]);
        if (found == new_by_digest.end())
            continue;
        const size_t j = found->second;
        new_by_digest.erase(found);
        old_matched[i] = new_matched[j] = true;
        c.payloads.push_back(compared(a, b, (long)i, (long)j, CHANGE_MOVED));
    }
    for (size_t i = 0; i < a.payloads.size(); ++i) {
        if (!old_matched[i])
            c.payloads.push_back(compared(a, b, (long)i, -1, CHANGE_REMOVED));
    }
    for (size_t j = 0; j < b.payloads.size(); ++j) {
        if (!new_matched[j])
            c.payloads.push_back(compared(a, b, -1, (long)j, CHANGE_ADDED));
    }
    const auto base = [&](const PayloadChange &change) {
        return change.new_at >= 0 ? b.payloads[(size_t)change.new_at].base
                                  : a.payloads[(size_t)change.old_at].base;
    };
    std::stable_sort(c.payloads.begin(), c.payloads.end(),
                     [&](const PayloadChange &x, const PayloadChange &y) { return base(x) < base(y); });
}

Comparison compare(const Side &a, const Side &b)
{
    Comparison c;
    c.comparable = !a.loaded.too_large && !b.loaded.too_large;
    c.same_format = a.report.format == b.report.format;
    if (!c.same_format) {
        c.fields.push_back(FieldChange{"format", true, true,
                                       text_value("format", "format", format_name(a.report.format)),
                                       text_value("format", "format", format_name(b.report.format))});
    } else if (c.comparable) {
        compare_fields(a.report, b.report, c);
        if (a.report.format == FORMAT_BANKS)
            compare_banks(a, b, c);
        else
            compare_by_name(a, b, c);
    }
    /* Faults say what no field or payload shows: trailing bytes, fill,
     * names, CRCs. */
    c.faults_differ = a.report.faults.size() != b.report.faults.size();
    for (size_t i = 0; i < a.report.faults.size() && !c.faults_differ; ++i)
        c.faults_differ = a.report.faults[i].message != b.report.faults[i].message;
    c.equal = c.comparable && c.same_format && c.fields.empty() && !c.faults_differ;
    for (const PayloadChange &change : c.payloads)
        c.equal = c.equal && change.change == CHANGE_SAME;
    return c;
}

/* ---- text ---- */

/* A value as the report shows it, without its check mark. */
std::string shown_value(const Value &value)
{
    return printable(value_text(value)) + (value.kind == VALUE_PERCENT ? "%" : "");
}

std::string side_text(const Side &side)
{
    const size_t faults = side.report.faults.size();
    std::string text =
        printable(side.path)
        + strf(" (%llu bytes), %s, ", (unsigned long long)side.loaded.size, format_name(side.report.format));
    text += faults == 0 ? std::string("valid") : strf("%zu fault%s", faults, faults == 1 ? "" : "s");
    return text + (side.sha256.empty() ? std::string() : ", sha256 " + side.sha256);
}

/* "bank 2 at 0x08010000", or the payload's name. */
std::string payload_text(const Payload &payload, bool banked)
{
    if (!banked)
        return payload.id;
    return strf("bank %s at 0x%08X", payload.id.c_str() + strlen("bank"), payload.base);
}

std::string change_details(const Side &a, const Side &b, const PayloadChange &change)
{
    const Payload *p = change.old_at >= 0 ? &a.payloads[(size_t)change.old_at] : NULL;
    const Payload *q = change.new_at >= 0 ? &b.payloads[(size_t)change.new_at] : NULL;
    std::string text;
    if (change.change == CHANGE_MOVED)
        text = strf("from 0x%08X", p->base);
    else if (p == NULL || q == NULL)
        text = strf("%zu bytes", (p != NULL ? p : q)->size);
    else if (p->size != q->size)
        text = strf("%zu -> %zu bytes", p->size, q->size);
    if (p != NULL && q != NULL && change.first_difference >= 0)
        text += strf("%sfirst difference at 0x%llX, %llu byte%s differ%s", text.empty() ? "" : ", ",
                     (unsigned long long)change.first_difference, (unsigned long long)change.differing_bytes,
                     change.differing_bytes == 1 ? "" : "s", change.differing_bytes == 1 ? "s" : "");
    if (p != NULL && q != NULL && p->id != q->id)
        text += strf("%s(bank %s in the old file)", text.empty() ? "" : " ", p->id.c_str() + strlen("bank"));
    return text;
}

std::string digests_text(const Side &a, const Side &b, const PayloadChange &change)
{
    const std::string none = "(no digest)";
    const std::string p = change.old_at >= 0 ? a.digests[(size_t)change.old_at] : std::string();
    const std::string q = change.new_at >= 0 ? b.digests[(size_t)change.new_at] : std::string();
    if (change.old_at < 0 || change.new_at < 0 || change.change == CHANGE_MOVED)
        return change.old_at >= 0 ? (p.empty() ? none : p) : (q.empty() ? none : q);
    return (p.empty() ? none : p) + " -> " + (q.empty() ? none : q);
}

std::string diff_text(const Side &a, const Side &b, const Comparison &c)
{
    const size_t width = strlen("payloads");
    std::string out = strf("%-*s  %s\n", (int)width, "old", side_text(a).c_str());
    out += strf("%-*s  %s\n", (int)width, "new", side_text(b).c_str());
    if (!c.same_format) {
        out += strf("%-*s  %s -> %s: the files differ in format; nothing more is compared\n", (int)width,
                    "format", format_name(a.report.format), format_name(b.report.format));
    } else if (!c.comparable) {
        out +=
            strf("%-*s  not compared: a file is larger than any the tools write\n", (int)width, "payloads");
    }
    if (c.same_format && !c.fields.empty()) {
        std::vector<std::string> olds, news;
        size_t key_width = strlen("field"), old_width = strlen("old");
        for (const FieldChange &field : c.fields) {
            olds.push_back(field.has_old ? shown_value(field.old_value) : std::string("-"));
            news.push_back(field.has_new ? shown_value(field.new_value) : std::string("-"));
            key_width = std::max(key_width, field.key.size());
            old_width = std::max(old_width, olds.back().size());
        }
        out +=
            strf("fields that changed\n  %-*s  %-*s  new\n", (int)key_width, "field", (int)old_width, "old");
        for (size_t i = 0; i < c.fields.size(); ++i)
            out += strf("  %-*s  %-*s  %s\n", (int)key_width, c.fields[i].key.c_str(), (int)old_width,
                        olds[i].c_str(), news[i].c_str());
    }
    if (!c.payloads.empty()) {
        const bool banked = a.report.format == FORMAT_BANKS;
        std::vector<std::string> names;
        size_t name_width = 0;
        for (const PayloadChange &change : c.payloads) {
            const Payload &payload =
                change.new_at >= 0 ? b.payloads[(size_t)change.new_at] : a.payloads[(size_t)change.old_at];
            names.push_back(printable(payload_text(payload, banked)));
            name_width = std::max(name_width, names.back().size());
        }
        out += "payloads\n";
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            const PayloadChange &change = c.payloads[i];
            std::string line = strf("  %-*s  %-7s  %s", (int)name_width, names[i].c_str(),
                                    k_change_names[change.change], change_details(a, b, change).c_str());
            while (line.back() == ' ')
                line.pop_back();
            out += line + "\n";
            if (change.change != CHANGE_SAME)
                out += strf("  %-*s  sha256   %s\n", (int)name_width, "", digests_text(a, b, change).c_str());
        }
    }
    if (c.faults_differ && c.same_format)
        out += strf("%-*s  they differ: %zu in the old file, %zu in the new\n", (int)width, "faults",
                    a.report.faults.size(), b.report.faults.size());
    out += strf("%-*s  %s\n", (int)width, "result", c.equal ? "equal" : "differ");
    return out;
}

/* ---- JSON ---- */
/* fixed: scripts read every member name in this section */

std::string json_or_null(bool present, const std::string &json)
{
    return present ? json : std::string("null");
}

std::string json_field_value(bool present, const Value &value)
{
    if (!present || value.absent)
        return "null";
    if (value.kind == VALUE_PERCENT)
        return strf("%.1f", value.real);
    return value.kind == VALUE_TEXT ? json_string(value.text)
                                    : strf("%llu", (unsigned long long)value.number);
}

std::string json_side(const Side &side)
{
    return "{\"file\": " + json_string(side.path)
           + ", \"format\": " + json_string(format_name(side.report.format))
           + ", \"sha256\": " + json_or_null(!side.sha256.empty(), json_string(side.sha256))
           + ", \"valid\": " + (side.report.faults.empty() ? "true" : "false")
           + strf(", \"faults\": %zu}", side.report.faults.size());
}

std::string json_payload(const Side &a, const Side &b, const PayloadChange &change, bool banked)
{
    const Payload *p = change.old_at >= 0 ? &a.payloads[(size_t)change.old_at] : NULL;
    const Payload *q = change.new_at >= 0 ? &b.payloads[(size_t)change.new_at] : NULL;
    const std::string p_digest = p != NULL ? a.digests[(size_t)change.old_at] : std::string();
    const std::string q_digest = q != NULL ? b.digests[(size_t)change.new_at] : std::string();
    std::string out = "{\"payload\": " + json_string((q != NULL ? q : p)->id);
    out += ", \"change\": " + json_string(k_change_names[change.change]);
    if (banked) {
        out += ", \"old_base\": " + json_or_null(p != NULL, p != NULL ? strf("%u", p->base) : std::string());
        out += ", \"new_base\": " + json_or_null(q != NULL, q != NULL ? strf("%u", q->base) : std::string());
    }
    out += ", \"old_size\": " + json_or_null(p != NULL, p != NULL ? strf("%zu", p->size) : std::string());
    out += ", \"new_size\": " + json_or_null(q != NULL, q != NULL ? strf("%zu", q->size) : std::string());
    out += ", \"first_difference\": "
           + json_or_null(change.first_difference >= 0, strf("%lld", (long long)change.first_difference));
    out += strf(", \"differing_bytes\": %llu", (unsigned long long)change.differing_bytes);
    out += ", \"old_sha256\": " + json_or_null(!p_digest.empty(), json_string(p_digest));
    out += ", \"new_sha256\": " + json_or_null(!q_digest.empty(), json_string(q_digest));
    return out + "}";
}

std::string diff_json(const Side &a, const Side &b, const Comparison &c, int status)
{
    std::string out =
        strf("{\"schema\": 2, \"loupe\": %s, \"status\": %d", json_string(ZX_VERSION).c_str(), status);
    out += ", \"diff\": {\"old\": " + json_side(a) + ", \"new\": " + json_side(b);
    out += std::string(", \"equal\": ") + (c.equal ? "true" : "false") + ", \"fields\": [";
    for (size_t i = 0; i < c.fields.size(); ++i)
        out += (i > 0 ? ", " : "") + ("{\"key\": " + json_string(c.fields[i].key))
               + ", \"old\": " + json_field_value(c.fields[i].has_old, c.fields[i].old_value)
               + ", \"new\": " + json_field_value(c.fields[i].has_new, c.fields[i].new_value) + "}";
    out += "], \"payloads\": [";
    for (size_t i = 0; i < c.payloads.size(); ++i)
        out += (i > 0 ? ", " : "") + json_payload(a, b, c.payloads[i], a.report.format == FORMAT_BANKS);
    return out + "]}}\n";
}

/* Says why the files cannot be compared: on standard error, and with json
 * as the object a script reads. Returns DIFF_IO. */
std::string cannot_compare_json(const char *path, const std::string &why)
{
    return strf("{\"schema\": 2, \"loupe\": %s, \"file\": %s, \"status\": %d, \"error\": %s}\n",
                json_string(ZX_VERSION).c_str(), path != NULL ? json_string(path).c_str() : "null", DIFF_IO,
                json_string(why).c_str());
}

int cannot_compare(const char *path, const std::string &why, bool json, bool quiet)
{
    tool_printf(stderr, "loupe: %s\n", why.c_str());
    if (json && !quiet) {
        const std::string out = cannot_compare_json(path, why);
        tool_console_write(stdout, out.data(), out.size());
    }
    return DIFF_IO;
}

int diff_sides(Side &a, Side &b, enum LoupeFormat format, const Settings &given, bool json, bool quiet)
{
    for (Side *side : {&a, &b}) {
        const std::string why = read_side(*side);
        if (!why.empty())
            return cannot_compare(side->path, why, json, quiet);
        /* Should the file shrink under its mapping, the JSON says so as a
         * file that cannot be read would. */
        if (json && !quiet)
            tool_map_fault_output(&side->loaded.map,
                                  cannot_compare_json(side->path, cut_short_text(side->path)).c_str());
    }
    for (Side *side : {&a, &b}) {
        const std::string why = check_side(*side, format, given);
        if (!why.empty())
            return cannot_compare(side->path, why, json, quiet);
    }
    const Comparison c = compare(a, b);
    const int status = c.equal ? DIFF_EQUAL : DIFF_DIFFER;
    if (quiet)
        return status;
    /* Made whole first, so that memory that runs out leaves nothing printed;
     * a failed write is main's to say. */
    const std::string out = json ? diff_json(a, b, c, status) : diff_text(a, b, c);
    tool_console_write(stdout, out.data(), out.size());
    return status;
}

} // namespace

int diff_files(const char *old_path, const char *new_path, enum LoupeFormat format, const Settings &given,
               bool json, bool quiet)
{
    try {
        Side a(old_path), b(new_path);
        return diff_sides(a, b, format, given, json, quiet);
    } catch (const std::bad_alloc &) {
        return cannot_compare(NULL,
                              strf("cannot compare %s and %s: not enough memory", shown(old_path).c_str(),
                                   shown(new_path).c_str()),
                              json, quiet);
    }
}

} // namespace loupe
