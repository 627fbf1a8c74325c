// SPDX-License-Identifier: Apache-2.0
#include "zx_crypto.h"

#include "ZX_TRACE.h"
#include "zx_checksum.h"

// The routines themselves live in the Qt-free core that loupe links too;
// this is the framework's face of them, with the scrambler's trace records.
namespace zx_crypto
{

uint16_t crc16(const uint8_t *pData, uint32_t u32Length)
{
    return zx_crc16(pData, u32Length);
}

void vt62_crc_encode(uint16_t u16Key, uint8_t *pData, uint32_t u32Length, uint32_t u32Address)
{
    ZX_TRACE_ENTER("zx_crypto::vt62_crc_encode");
    if (u32Length == 0)
        ZX_TRACE_RETURN_VOID("zx_crypto::vt62_crc_encode");
    zx_scramble(u16Key, pData, u32Length, u32Address);
    ZX_TRACE_RETURN_VOID("zx_crypto::vt62_crc_encode");
}

// fixed: log readers see both forms under the one name "zx_crypto::vt62_crc_encode"
void vt62_crc_encode_blocks(uint16_t u16Key, uint8_t *pData, uint32_t u32Address, uint32_t u32Length)
{
    ZX_TRACE_ENTER("zx_crypto::vt62_crc_encode");
    zx_scramble_blocks(u16Key, pData, u32Address, u32Length);
    ZX_TRACE_RETURN_VOID("zx_crypto::vt62_crc_encode");
}

} // namespace zx_crypto
