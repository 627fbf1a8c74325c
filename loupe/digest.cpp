// SPDX-License-Identifier: Apache-2.0
/* SHA-256 digests of the file and of its payloads, for the report and for
 * checks against what a build meant to make. */
#include "loupe.h"

#include "tool_sha256.h"

#include <algorithm>

namespace loupe
{

std::string sha256_hex(const uint8_t *data, size_t size)
{
    uint8_t digest[TOOL_SHA256_SIZE];
    char hex[TOOL_SHA256_HEX_SIZE];
    if (tool_sha256(data, size, digest) != 0)
        return std::string();
    tool_sha256_hex(digest, hex);
    return hex;
}

namespace
{

void hash_piece(void *hash, const uint8_t *p, size_t n)
{
    tool_sha256_update((struct ToolSha256 *)hash, p, n);
}

/* The digest of a range of the input, chunk by chunk, so that a mapped
 * file's pages are given back as the hash passes them. */
std::string input_sha256_hex(const Input &in, const uint8_t *data, size_t size)
{
    struct ToolSha256 *hash = tool_sha256_begin();
    if (hash == NULL)
        return std::string();
    for_each_chunk(in, data, size, hash_piece, hash);
    uint8_t digest[TOOL_SHA256_SIZE];
    char hex[TOOL_SHA256_HEX_SIZE];
    tool_sha256_end(hash, digest);
    tool_sha256_hex(digest, hex);
    return hex;
}

const Payload *payload_named(const Report &report, const std::string &id)
{
    for (const Payload &payload : report.payloads) {
        if (payload.id == id)
            return &payload;
    }
    return NULL;
}

/* A digest that runs along with the pass over the input. */
struct Running {
    Payload *payload; /* NULL: the whole file's */
    size_t from;      /* its range of the input */
    size_t to;
    struct ToolSha256 *hash; /* NULL when the system gives none */
};

std::string finished_hex(struct ToolSha256 *hash)
{
    if (hash == NULL)
        return std::string();
    uint8_t digest[TOOL_SHA256_SIZE];
    char hex[TOOL_SHA256_HEX_SIZE];
    tool_sha256_end(hash, digest);
    tool_sha256_hex(digest, hex);
    return hex;
}

/* Feeds the digest its bytes of the chunk [at, stop); once they are its
 * last, ends it into its payload and returns true. */
bool take_chunk(const Input &in, size_t at, size_t stop, Running *digest)
{
    const size_t from = digest->from > at ? digest->from : at;
    const size_t to = digest->to < stop ? digest->to : stop;
    if (digest->hash != NULL && from < to)
        tool_sha256_update(digest->hash, in.data + from, to - from);
    if (digest->to > stop)
        return false;
    digest->payload->sha256 = finished_hex(digest->hash);
    return true;
}

} // namespace

const Payload *row_payload(const Report &report, size_t row)
{
    /* A bank's payload is there only when it lies inside the file; the
     * payloads keep the rows' order. */
    const std::string id = report.format == FORMAT_BANKS     ? strf("bank%zu", row)
                           : report.format != FORMAT_PACKAGE ? std::string()
                           : row == 0                        ? "version"
                           : row == 1                        ? "ember"
                                                             : "";
    for (size_t i = row < report.payloads.size() ? row + 1 : report.payloads.size(); i-- > 0;) {
        if (report.payloads[i].id == id)
            return &report.payloads[i];
    }
    return NULL;
}

void add_digests(const Input &in, Report &report)
{
    /* The whole file's digest and those of the payloads that lie in it are
     * made in one pass over the input, chunk by chunk, each chunk given back
     * once every digest that covers it has taken it. A payload's digest is
     * begun when the pass reaches it and ended as soon as it has passed it:
     * only those that run on into the next chunk stay open. Bytes loupe
     * decoded have a pass of their own. */
    /* The payloads in the input by offset: as the report has them, but for
     * a damaged file whose banks do not follow one another, and those loupe
     * decoded. Their numbers are listed only then, since a list of 65535
     * banks' numbers is memory a tight limit may lack. */
    bool in_order = true;
    for (size_t i = 0; i < report.payloads.size() && in_order; ++i)
        in_order = payload_offset(in, report.payloads[i]) >= 0
                   && (i == 0 || report.payloads[i - 1].data <= report.payloads[i].data);
    std::vector<size_t> order;
    for (size_t i = 0; i < report.payloads.size() && !in_order; ++i) {
        Payload &payload = report.payloads[i];
        if (payload_offset(in, payload) < 0)
            payload.sha256 = input_sha256_hex(in, payload.data, payload.size);
        else
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&report](size_t a, size_t b) {
        return report.payloads[a].data < report.payloads[b].data;
    });
    const size_t count = in_order ? report.payloads.size() : order.size();
    const auto nth = [&](size_t n) -> Payload & { return report.payloads[in_order ? n : order[n]]; };
    std::vector<Running> reading;
    size_t next = 0;
    struct ToolSha256 *file = in.data != NULL ? tool_sha256_begin() : NULL;
    for (size_t at = 0; at < in.size && in.data != NULL;) {
        const size_t chunk = in.size - at < LOUPE_CHUNK ? in.size - at : LOUPE_CHUNK;
        const size_t stop = at + chunk;
        if (file != NULL)
            tool_sha256_update(file, in.data + at, chunk);
        /* Those begun in earlier chunks, then those that start in this one. */
        for (size_t i = 0; i < reading.size();) {
            if (take_chunk(in, at, stop, &reading[i]))
                reading.erase(reading.begin() + (std::ptrdiff_t)i);
            else
                ++i;
        }
        for (; next < count && (size_t)(nth(next).data - in.data) < stop; ++next) {
            Payload &payload = nth(next);
            const size_t from = (size_t)(payload.data - in.data);
            Running digest{&payload, from, from + payload.size, tool_sha256_begin()};
            if (!take_chunk(in, at, stop, &digest))
                reading.push_back(digest);
        }
        tool_map_release(in.map, in.data + at, chunk);
        at = stop;
    }
    /* Empty payloads at the very end of the file. */
    for (; next < count; ++next)
        nth(next).sha256 = finished_hex(tool_sha256_begin());
    if (in.data != NULL)
        report.sha256 = finished_hex(file);
    if (report.format == FORMAT_PACKED) {
        const Payload *image = payload_named(report, "image");
        const bool known = image != NULL && !image->sha256.empty();
        report.fields.push_back(optional_text_value("image_sha256", "image SHA-256", known,
                                                    known ? image->sha256 : "", "not decoded"));
    }
}

} // namespace loupe
