// SPDX-License-Identifier: Apache-2.0
/* The parts of tool_sha256.h that are the same on every system. */
#include "tool_sha256.h"

// Runs begin, update and end over one buffer, leaving digest unwritten when begin fails, and
// spells a finished digest as text.
int tool_sha256(const void *data, size_t size, uint8_t digest[TOOL_SHA256_SIZE])
{
    struct ToolSha256 *hash = tool_sha256_begin();
    if (hash == NULL)
        return -1;
    tool_sha256_update(hash, data, size);
    tool_sha256_end(hash, digest);
    return 0;
}

void tool_sha256_hex(const uint8_t digest[TOOL_SHA256_SIZE], char hex[TOOL_SHA256_HEX_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < TOOL_SHA256_SIZE; ++i) {
        // High nibble first: a byte 0x3f becomes '3', then 'f'.
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[2 * TOOL_SHA256_SIZE] = '\0';
}
