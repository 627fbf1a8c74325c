// SPDX-License-Identifier: Apache-2.0
/* SHA-256 digests of the file and of its payloads, for the report and for
 * checks against what a build meant to make. */
#include "loupe.h"

#include "tool_sha256.h"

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

const Payload *payload_named(const Report &report, const std::string &id)
{
    for (const Payload &payload : report.payloads) {
        if (payload.id == id)
            return &payload;
    }
    return NULL;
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
    if (in.data != NULL)
        report.sha256 = sha256_hex(in.data, in.size);
    for (Payload &payload : report.payloads)
        payload.sha256 = sha256_hex(payload.data, payload.size);
    if (report.format == FORMAT_PACKED) {
        const Payload *image = payload_named(report, "image");
        const bool known = image != NULL && !image->sha256.empty();
        report.fields.push_back(optional_text_value("image_sha256", "image SHA-256", known,
                                                    known ? image->sha256 : "", "not decoded"));
    }
}

} // namespace loupe
