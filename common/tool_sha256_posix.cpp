// SPDX-License-Identifier: Apache-2.0
/* tool_sha256.h on POSIX systems, through libmd. */
#include "tool_sha256.h"

#include <sha2.h>
#include <stdlib.h>

// Keeps libmd's context in a heap block that begin allocates, updates feed and end frees, so the
// pointer is dead after end.
struct ToolSha256 {
    SHA2_CTX context;
};

struct ToolSha256 *tool_sha256_begin(void)
{
    struct ToolSha256 *hash = (struct ToolSha256 *)malloc(sizeof *hash);
    if (hash != NULL)
        SHA256Init(&hash->context);
    return hash;
}

void tool_sha256_update(struct ToolSha256 *hash, const void *data, size_t size)
{
    // An empty range never reaches libmd, so data may be NULL when size is 0.
    if (size > 0)
        SHA256Update(&hash->context, (const uint8_t *)data, size);
}

void tool_sha256_end(struct ToolSha256 *hash, uint8_t digest[TOOL_SHA256_SIZE])
{
    SHA256Final(digest, &hash->context);
    free(hash);
}
