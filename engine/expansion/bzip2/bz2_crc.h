// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The CRC-32 of bzip2 blocks: polynomial 0x04C11DB7, most significant bit
// first, started at all ones and inverted at the end by the caller. Eight
// bytes are taken at a time through eight tables: table k gives a byte's
// effect on the CRC when k more bytes follow it.
namespace bz2 {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

inline constexpr CrcTables kCrcTables = MakeCrcTables();

inline std::uint32_t CrcByte(std::uint32_t crc, std::uint8_t byte) {
    return (crc << 8) ^ kCrcTables[0][(crc >> 24) ^ byte];
}

inline std::uint32_t CrcBytes(std::uint32_t crc, const std::uint8_t* p, std::size_t size) {
    const auto& t = kCrcTables;
    for (; size >= 8; size -= 8, p += 8) {
        std::uint32_t head;
        std::memcpy(&head, p, 4);
        crc ^= __builtin_bswap32(head);
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^
              t[4][crc & 0xFF] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size)
        crc = CrcByte(crc, *p++);
    return crc;
}

} // namespace bz2
