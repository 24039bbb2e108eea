// SPDX-License-Identifier: MIT
#include "engine/expansion/bzip2/bz2_blocks.h"

#include <algorithm>
#include <array>

namespace bz2 {
namespace {

// 48 bits from bit `position`, bits past `size` bytes reading as zeros.
std::uint64_t Read48(const std::uint8_t* bytes, std::size_t size, std::uint64_t position) {
    const std::size_t first = static_cast<std::size_t>(position / 8);
    std::uint64_t window = 0;
    for (std::size_t i = first; i < first + 8; ++i)
        window = (window << 8) | (i < size ? bytes[i] : 0u);
    return (window >> (16 - position % 8)) & ((std::uint64_t{1} << kSignatureBits) - 1);
}

// For each byte value, the signatures that have it as their third byte, and
// at which bit offsets within their first byte they start: bit `offset` for a
// block signature, bit 8 + `offset` for the end signature. A signature always
// covers its third byte whole, so a byte with no entry rules out every
// signature starting two bytes earlier, and the search takes a closer look at
// about one byte in sixteen, at the one or two offsets that can match.
std::array<std::uint16_t, 256> ThirdBytes() {
    std::array<std::uint16_t, 256> third{};
    for (int offset = 0; offset < 8; ++offset) {
        third[(kBlockSignature >> (24 + offset)) & 0xFF] |= std::uint16_t(1u << offset);
        third[(kEndSignature >> (24 + offset)) & 0xFF] |= std::uint16_t(1u << (8 + offset));
    }
    return third;
}

} // namespace

std::uint32_t ReadBits(const std::uint8_t* bytes, std::size_t size, std::uint64_t position,
                       int count) {
    return static_cast<std::uint32_t>(Read48(bytes, size, position) >> (kSignatureBits - count));
}

std::optional<Signature> FindSignature(const std::uint8_t* bytes, std::size_t size,
                                       std::uint64_t from) {
    static const std::array<std::uint16_t, 256> third = ThirdBytes();
    const std::uint64_t bits = std::uint64_t{size} * 8;
    for (std::size_t i = static_cast<std::size_t>(from / 8); i + 2 < size; ++i) {
        const unsigned candidates = third[bytes[i + 2]];
        if (candidates == 0)
            continue;
        for (int offset = 0; offset < 8; ++offset) {
            const bool block = (candidates >> offset) & 1, end = (candidates >> (8 + offset)) & 1;
            const std::uint64_t bit = i * std::uint64_t{8} + static_cast<unsigned>(offset);
            if (!(block || end) || bit < from || bit + kSignatureBits > bits)
                continue;
            const std::uint64_t value = Read48(bytes, size, bit);
            if ((block && value == kBlockSignature) || (end && value == kEndSignature))
                return Signature{bit, value == kEndSignature};
        }
    }
    return std::nullopt;
}

namespace {

// Appends bits to a byte vector, most significant first.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_pending = static_cast<std::uint8_t>((m_pending << 1) | ((value >> i) & 1));
            if (++m_pendingBits == 8)
                Emit();
        }
    }
    // Pads the last byte with zero bits.
    void Finish() {
        if (m_pendingBits > 0)
            Put(0, 8 - m_pendingBits);
    }

private:
    void Emit() {
        m_out.push_back(m_pending);
        m_pending = 0;
        m_pendingBits = 0;
    }
    std::vector<std::uint8_t>& m_out;
    std::uint8_t m_pending = 0;
    int m_pendingBits = 0;
};

} // namespace

void WrapBlock(const std::uint8_t* bytes, std::size_t size, std::uint64_t begin, std::uint64_t end,
               std::uint8_t level, std::vector<std::uint8_t>& out) {
    // Room for the whole stream at once, growing as push_back would, so that
    // streams appended one after another are not copied again each time.
    const std::size_t needed = out.size() + static_cast<std::size_t>((end - begin) / 8) + 16;
    if (needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.capacity()));
    for (const char c : {'B', 'Z', 'h'})
        out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(level);
    // The block's whole bytes, shifted to the byte boundary after the header,
    // then its last bits one by one.
    const std::size_t first = static_cast<std::size_t>(begin / 8);
    const unsigned shift = static_cast<unsigned>(begin % 8);
    const std::size_t whole = static_cast<std::size_t>((end - begin) / 8);
    const std::size_t at = out.size();
    out.resize(at + whole);
    for (std::size_t k = 0; k < whole; ++k) {
        const unsigned high = static_cast<unsigned>(bytes[first + k]) << shift;
        const unsigned low = shift == 0 ? 0u : bytes[first + k + 1] >> (8 - shift);
        out[at + k] = static_cast<std::uint8_t>((high | low) & 0xFF);
    }
    BitWriter writer(out);
    for (std::uint64_t bit = begin + whole * std::uint64_t{8}; bit < end; ++bit)
        writer.Put(ReadBits(bytes, size, bit, 1), 1);
    writer.Put(kEndSignature, kSignatureBits);
    writer.Put(ReadBits(bytes, size, begin + kSignatureBits, kCrcBits), kCrcBits);
    writer.Finish();
}

} // namespace bz2
