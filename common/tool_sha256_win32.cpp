// SPDX-License-Identifier: Apache-2.0
/* tool_sha256.h on Windows, through CNG (bcrypt.dll). */
#include "tool_sha256.h"

#include <windows.h>

#include <bcrypt.h>
#include <limits.h>
#include <stdlib.h>

struct ToolSha256 {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
};

struct ToolSha256 *tool_sha256_begin(void)
{
    struct ToolSha256 *state = (struct ToolSha256 *)calloc(1, sizeof *state);
    if (state == NULL)
        return NULL;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0))) {
        free(state);
        return NULL;
    }
    /* No object buffer: CNG keeps the hash's state itself. */
    if (!BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash, NULL, 0, NULL, 0, 0))) {
        BCryptCloseAlgorithmProvider(state->algorithm, 0);
        free(state);
        return NULL;
    }
    return state;
}

void tool_sha256_update(struct ToolSha256 *state, const void *data, size_t size)
{
    /* CNG takes a ULONG length: a larger range goes in pieces. */
    const UCHAR *p = (const UCHAR *)data;
    while (size > 0) {
        const ULONG piece = size > (size_t)0x40000000 ? 0x40000000UL : (ULONG)size;
        BCryptHashData(state->hash, (PUCHAR)p, piece, 0);
        p += piece;
        size -= piece;
    }
}

void tool_sha256_end(struct ToolSha256 *state, uint8_t digest[TOOL_SHA256_SIZE])
{
    BCryptFinishHash(state->hash, digest, TOOL_SHA256_SIZE, 0);
    BCryptDestroyHash(state->hash);
    BCryptCloseAlgorithmProvider(state->algorithm, 0);
    free(state);
}
