#include "zx_crypto.h"

#include "ZX_TRACE.h"

namespace zx_crypto {

namespace {

constexpr uint16_t kPolynomial = 0x1021;
constexpr uint32_t kBlockSize = 32;

// One step of the CRC polynomial run as a Galois register with no input.
inline uint16_t nextState(uint16_t u16State)
{
    const bool bCarry = (u16State & 0x8000) != 0;
    u16State = static_cast<uint16_t>(u16State << 1);
    return bCarry ? static_cast<uint16_t>(u16State ^ kPolynomial) : u16State;
}

inline uint16_t crcNibble(uint16_t u16Crc, uint8_t u8Nibble, const uint16_t *pTable)
{
    const uint8_t u8Index = static_cast<uint8_t>((u16Crc >> 12) ^ u8Nibble);
    return static_cast<uint16_t>((u16Crc << 4) ^ pTable[u8Index]);
}

void scrambleRun(uint16_t u16Key, uint8_t *pData, uint32_t u32Length, uint32_t u32Address)
{
    if (u32Length == 0)
        return;
    uint16_t u16State = static_cast<uint16_t>(u16Key ^ (u32Address >> 2));
    pData[0] ^= static_cast<uint8_t>(u16State);
    for (uint32_t i = 1; i < u32Length; ++i) {
        u16State = nextState(u16State);
        pData[i] ^= static_cast<uint8_t>(u16State);
    }
}

} // namespace

uint16_t crc16(const uint8_t *pData, uint32_t u32Length)
{
    // Nibble table kept in this frame: 32 bytes, no global state, no set-up.
    uint16_t table[16];
    for (uint16_t i = 0; i < 16; ++i)
        table[i] = static_cast<uint16_t>(i * kPolynomial);

    uint16_t u16Crc = 0;
    for (uint32_t i = 0; i < u32Length; ++i) {
        u16Crc = crcNibble(u16Crc, static_cast<uint8_t>(pData[i] >> 4), table);
        u16Crc = crcNibble(u16Crc, static_cast<uint8_t>(pData[i] & 0x0F), table);
    }
    return u16Crc;
}

void vt62_crc_encode(uint16_t u16Key, uint8_t *pData, uint32_t u32Length, uint32_t u32Address)
{
    ZX_TRACE_ENTER("zx_crypto::vt62_crc_encode");
    if (u32Length == 0)
        ZX_TRACE_RETURN_VOID("zx_crypto::vt62_crc_encode");
    scrambleRun(u16Key, pData, u32Length, u32Address);
    ZX_TRACE_RETURN_VOID("zx_crypto::vt62_crc_encode");
}

void vt62_crc_encode_blocks(uint16_t u16Key, uint8_t *pData, uint32_t u32Address, uint32_t u32Length)
{
    ZX_TRACE_ENTER("zx_crypto::vt62_crc_encode");
    // 64-bit count, so a range ending near 4 GiB cannot wrap the loop.
    for (uint64_t u64Done = 0; u64Done < u32Length; u64Done += kBlockSize) {
        const uint64_t u64Left = u32Length - u64Done;
        const uint32_t u32Run = static_cast<uint32_t>(u64Left < kBlockSize ? u64Left : kBlockSize);
        scrambleRun(u16Key, pData + u64Done, u32Run, u32Address + static_cast<uint32_t>(u64Done));
    }
    ZX_TRACE_RETURN_VOID("zx_crypto::vt62_crc_encode");
}

} // namespace zx_crypto
