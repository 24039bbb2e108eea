#include "engine/bz2_blocks.h"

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

// The third byte of a signature starting at any of the eight bit offsets
// within a byte. A signature always covers that byte whole, so a byte not in
// this set rules out every signature starting two bytes earlier, and the
// search needs a closer look at about one byte in sixteen.
std::array<bool, 256> ThirdBytes() {
    std::array<bool, 256> third{};
    for (const std::uint64_t signature : {kBlockSignature, kEndSignature})
        for (int offset = 0; offset < 8; ++offset)
            third[(signature >> (24 + offset)) & 0xFF] = true;
    return third;
}

} // namespace

std::uint32_t ReadBits(const std::uint8_t* bytes, std::size_t size, std::uint64_t position,
                       int count) {
    return static_cast<std::uint32_t>(Read48(bytes, size, position) >> (kSignatureBits - count));
}

std::optional<Signature> FindSignature(const std::uint8_t* bytes, std::size_t size,
                                       std::uint64_t from) {
    static const std::array<bool, 256> third = ThirdBytes();
    const std::uint64_t bits = std::uint64_t{size} * 8;
    for (std::size_t i = static_cast<std::size_t>(from / 8); i + 2 < size; ++i) {
        if (!third[bytes[i + 2]])
            continue;
        for (std::uint64_t bit = i * std::uint64_t{8}; bit < (i + 1) * std::uint64_t{8}; ++bit) {
            if (bit < from || bit + kSignatureBits > bits)
                continue;
            const std::uint64_t value = Read48(bytes, size, bit);
            if (value == kBlockSignature || value == kEndSignature)
                return Signature{bit, value == kEndSignature};
        }
    }
    return std::nullopt;
}

namespace {

// Appends bits to a byte vector, most significant first.
class BitWriter {
public:
    explicit BitWriter(std::vector<char>& out) : m_out(out) {}
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_pending = static_cast<std::uint8_t>((m_pending << 1) | ((value >> i) & 1));
            if (++m_pendingBits == 8)
                Emit();
        }
    }
    void PutByte(std::uint8_t value) {
        if (m_pendingBits == 0) {
            m_out.push_back(static_cast<char>(value));
            return;
        }
        const int keep = m_pendingBits;
        m_pending = static_cast<std::uint8_t>((m_pending << (8 - keep)) | (value >> keep));
        m_pendingBits = 8;
        Emit();
        m_pending = static_cast<std::uint8_t>(value & ((1u << keep) - 1));
        m_pendingBits = keep;
    }
    // Pads the last byte with zero bits.
    void Finish() {
        if (m_pendingBits > 0)
            Put(0, 8 - m_pendingBits);
    }

private:
    void Emit() {
        m_out.push_back(static_cast<char>(m_pending));
        m_pending = 0;
        m_pendingBits = 0;
    }
    std::vector<char>& m_out;
    std::uint8_t m_pending = 0;
    int m_pendingBits = 0;
};

} // namespace

void WrapBlock(const std::uint8_t* bytes, std::size_t size, std::uint64_t begin, std::uint64_t end,
               std::uint8_t level, std::vector<char>& out) {
    out.reserve(out.size() + static_cast<std::size_t>((end - begin) / 8) + 16);
    for (const char c : {'B', 'Z', 'h'})
        out.push_back(c);
    out.push_back(static_cast<char>(level));
    BitWriter writer(out);
    std::uint64_t bit = begin;
    // Up to a byte boundary of the source bit by bit, then whole bytes.
    for (; bit < end && bit % 8 != 0; ++bit)
        writer.Put(ReadBits(bytes, size, bit, 1), 1);
    for (; bit + 8 <= end; bit += 8)
        writer.PutByte(bytes[bit / 8]);
    for (; bit < end; ++bit)
        writer.Put(ReadBits(bytes, size, bit, 1), 1);
    writer.Put(kEndSignature, kSignatureBits);
    writer.Put(ReadBits(bytes, size, begin + kSignatureBits, kCrcBits), kCrcBits);
    writer.Finish();
}

} // namespace bz2
