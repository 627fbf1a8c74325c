// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// CRC-16 and the keyed header scrambler. Both work only on their arguments,
// keep no state between calls and may run on several threads at once.
namespace zx_crypto
{

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR) of
// u32Length bytes at pData; 0 for an empty range.
uint16_t crc16(const uint8_t *pData, uint32_t u32Length);

// XORs u32Length bytes at pData in place with the keystream seeded by
// u16Key and u32Address. Applying it twice restores the bytes.
// fixed: callers pass the length before the address
void vt62_crc_encode(uint16_t u16Key, uint8_t *pData, uint32_t u32Length, uint32_t u32Address);

// Block form: the range is cut into 32-byte runs, each scrambled like
// vt62_crc_encode at its own address (u32Address, u32Address + 32, ...).
// Note the argument order: address before length.
// fixed: callers pass the address before the length
void vt62_crc_encode_blocks(uint16_t u16Key, uint8_t *pData, uint32_t u32Address, uint32_t u32Length);

} // namespace zx_crypto
