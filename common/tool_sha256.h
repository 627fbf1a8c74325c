// SPDX-License-Identifier: Apache-2.0
#ifndef TOOL_SHA256_H
#define TOOL_SHA256_H

/* SHA-256 from the system's own crypto library (libmd on POSIX systems,
 * CNG on Windows): a digest is only worth checking when it comes from an
 * implementation that many others check too. Each platform's side lives in
 * tool_sha256_<system>.cpp. */

#include <stddef.h>
#include <stdint.h>

#define TOOL_SHA256_SIZE 32
#define TOOL_SHA256_HEX_SIZE (2 * TOOL_SHA256_SIZE + 1)

/* A running hash, from tool_sha256_begin to tool_sha256_end. */
struct ToolSha256;

/* NULL when the system refuses a hash or memory runs out. */
struct ToolSha256 *tool_sha256_begin(void);
void tool_sha256_update(struct ToolSha256 *hash, const void *data, size_t size);
/* Writes the digest and frees the hash. */
void tool_sha256_end(struct ToolSha256 *hash, uint8_t digest[TOOL_SHA256_SIZE]);

/* The digest of size bytes at data. Returns 0, or -1 when no hash could be
 * made. */
int tool_sha256(const void *data, size_t size, uint8_t digest[TOOL_SHA256_SIZE]);

/* The digest as 64 lower-case hex digits and a terminating zero. */
void tool_sha256_hex(const uint8_t digest[TOOL_SHA256_SIZE], char hex[TOOL_SHA256_HEX_SIZE]);

#endif
