// SPDX-License-Identifier: MIT
#include "engine/expansion/bzip2/bz2_block_decoder.h"

#include "engine/expansion/bzip2/bz2_blocks.h"
#include "engine/expansion/bzip2/bz2_crc.h"
#include "engine/expansion/bzip2/bz2_inverse_transform.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bz2 {
namespace {

constexpr std::uint32_t kBytesPerLevel = 100000;
constexpr std::uint32_t kLargestBlock = 9 * kBytesPerLevel;
static_assert(kLargestBlock == InverseTransform::kLargestBlock);
constexpr int kMinGroups = 2;
constexpr int kMaxGroups = 6;
constexpr int kGroupSize = 50;
// Enough selectors for the largest block's symbols and its end-of-block
// symbol; a stream that claims more is left to libbzip2.
constexpr int kMaxSelectors = (kLargestBlock + 1 + kGroupSize - 1) / kGroupSize;
constexpr int kMaxCodeLength = 20;
constexpr int kMaxAlphabet = 258;
// The two run symbols, RUNA and RUNB, are 0 and 1.
constexpr int kRunB = 1;
// A run longer than 4 is stored as 4 equal bytes and a count of the rest;
// libbzip2 writes counts up to this one.
constexpr int kLargestRunCount = 251;

// Codes of up to this many bits are decoded with one table look-up.
constexpr int kLookupBits = 10;

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return __builtin_bswap64(value);
}

// Reads bits most significant first. The bits not yet consumed sit at the top
// of a 64-bit window; `m_count` of them are valid. Past the data's end it
// reads zeros, and Overran() tells afterwards that it did.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // At least 56 valid bits afterwards.
    void Refill() {
        if (m_next + 8 <= m_size)
            FastRefill();
        else
            SlowRefill();
    }
    // Refill() for callers who know that 8 bytes from m_next are in the data.
    void FastRefill() {
        m_window |= LoadBigEndian64(m_data + m_next) >> m_count;
        m_next += (63 - m_count) >> 3;
        m_count |= 56;
    }
    // `count` (1..32) bits, the refill left to the caller.
    std::uint32_t Peek(int count) const {
        return static_cast<std::uint32_t>(m_window >> (64 - count));
    }
    void Skip(int count) {
        m_window <<= count;
        m_count -= count;
    }
    std::uint32_t Read(int count) {
        if (m_count < count)
            Refill();
        const std::uint32_t value = Peek(count);
        Skip(count);
        return value;
    }
    bool Bit() { return Read(1) != 0; }
    int Count() const { return m_count; }

    // Whether 8 bytes can still be loaded after `bytes` more are consumed.
    bool Holds(std::size_t bytes) const { return m_next + bytes + 8 <= m_size; }
    std::uint64_t Consumed() const {
        return std::uint64_t{m_next} * 8 - static_cast<unsigned>(m_count);
    }
    bool Overran() const { return Consumed() > std::uint64_t{m_size} * 8; }

private:
    void SlowRefill() {
        while (m_count <= 56) {
            const std::uint8_t byte = m_next < m_size ? m_data[m_next] : 0;
            m_window |= std::uint64_t{byte} << (56 - m_count);
            m_count += 8;
            ++m_next;
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_next = 0;
    std::uint64_t m_window = 0;
    int m_count = 0;
};

// One Huffman table: a look-up of the next kLookupBits bits for the short
// codes, the canonical ranges for the longer ones.
struct HuffmanTable {
    // (symbol << 5) | length for a code of at most kLookupBits bits that the
    // index begins with; 0 when the code is longer (or not assigned).
    std::array<std::uint16_t, 1u << kLookupBits> lookup;
    // For each length: one past the last code of that length, aligned to
    // kMaxCodeLength bits; the first code of that length; and where its
    // symbols begin in `sorted`.
    std::array<std::uint32_t, kMaxCodeLength + 1> limit;
    std::array<std::uint32_t, kMaxCodeLength + 1> first;
    std::array<std::uint32_t, kMaxCodeLength + 1> offset;
    std::array<std::uint16_t, kMaxAlphabet> sorted;
    int longest;

    // False for lengths that assign more codes than there are (an
    // incomplete set is accepted: its unassigned codes fail when met).
    bool Build(const std::uint8_t* lengths, int symbols) {
        std::array<std::uint32_t, kMaxCodeLength + 2> count{};
        for (int s = 0; s < symbols; ++s)
            ++count[lengths[s]];
        std::uint32_t code = 0, index = 0;
        longest = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            first[length] = code;
            offset[length] = index;
            code += count[length];
            index += count[length];
            if (code > (1u << length))
                return false;
            limit[length] = code << (kMaxCodeLength - length);
            if (count[length] != 0)
                longest = length;
            code <<= 1;
        }
        std::array<std::uint32_t, kMaxCodeLength + 1> next = offset;
        for (int s = 0; s < symbols; ++s)
            sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
        lookup.fill(0);
        for (int length = 1; length <= std::min(longest, kLookupBits); ++length) {
            const int spread = kLookupBits - length;
            for (std::uint32_t k = 0; k < count[length]; ++k) {
                const std::uint32_t symbol = sorted[offset[length] + k];
                const std::uint32_t from = (first[length] + k) << spread;
                const auto entry = static_cast<std::uint16_t>((symbol << 5) | length);
                std::fill(lookup.begin() + from, lookup.begin() + from + (1u << spread), entry);
            }
        }
        return true;
    }

    // The next symbol, or -1 for a code that is not assigned. The reader
    // holds at least kMaxCodeLength valid bits.
    int Decode(BitReader& bits) const {
        const std::uint16_t entry = lookup[bits.Peek(kLookupBits)];
        if (entry != 0) {
            bits.Skip(entry & 31);
            return entry >> 5;
        }
        const std::uint32_t v = bits.Peek(kMaxCodeLength);
        for (int length = kLookupBits + 1; length <= longest; ++length) {
            if (v < limit[length]) {
                bits.Skip(length);
                return sorted[offset[length] + (v >> (kMaxCodeLength - length)) - first[length]];
            }
        }
        return -1;
    }
};

// Moves the byte at `index` (> 0) of a move-to-front list to its front, a
// word at a time: each word is loaded and stored at the same place and
// width, so that the next move's loads are served straight from these
// stores.
inline void MoveByWords(std::uint8_t* list, int index, std::uint8_t byte) {
    std::uint64_t carry = byte;
    const int last = index >> 3;
    for (int k = 0; k < last; ++k) {
        std::uint64_t w;
        std::memcpy(&w, list + 8 * k, 8);
        const std::uint64_t moved = (w << 8) | carry;
        carry = w >> 56;
        std::memcpy(list + 8 * k, &moved, 8);
    }
    std::uint64_t w;
    std::memcpy(&w, list + 8 * last, 8);
    const std::uint64_t mask = (std::uint64_t{1} << (8 * (index & 7)) << 8) - 1;
    w = (((w << 8) | carry) & mask) | (w & ~mask);
    std::memcpy(list + 8 * last, &w, 8);
}

#if defined(__SSE2__)
// The first 64 bytes of the list as four vectors, moved without a branch:
// each byte at or below `index` takes its left neighbour's value.
inline void MoveWithinFour(std::uint8_t* list, int index, std::uint8_t byte) {
    auto* const v = reinterpret_cast<__m128i*>(list);
    const __m128i v0 = _mm_load_si128(v), v1 = _mm_load_si128(v + 1);
    const __m128i v2 = _mm_load_si128(v + 2), v3 = _mm_load_si128(v + 3);
    const __m128i limit = _mm_set1_epi8(static_cast<char>(index + 1));
    const __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i sixteen = _mm_set1_epi8(16);
    const auto merge = [&](__m128i old, __m128i moved, __m128i at) {
        const __m128i take = _mm_cmplt_epi8(at, limit);
        return _mm_or_si128(_mm_and_si128(take, moved), _mm_andnot_si128(take, old));
    };
    const __m128i at1 = _mm_add_epi8(positions, sixteen);
    const __m128i at2 = _mm_add_epi8(at1, sixteen);
    const __m128i at3 = _mm_add_epi8(at2, sixteen);
    _mm_store_si128(
        v, merge(v0, _mm_or_si128(_mm_slli_si128(v0, 1), _mm_cvtsi32_si128(byte)), positions));
    _mm_store_si128(v + 1,
                    merge(v1, _mm_or_si128(_mm_slli_si128(v1, 1), _mm_srli_si128(v0, 15)), at1));
    _mm_store_si128(v + 2,
                    merge(v2, _mm_or_si128(_mm_slli_si128(v2, 1), _mm_srli_si128(v1, 15)), at2));
    _mm_store_si128(v + 3,
                    merge(v3, _mm_or_si128(_mm_slli_si128(v3, 1), _mm_srli_si128(v2, 15)), at3));
}
#endif

// Moves the byte at `index` (> 0) of a move-to-front list (aligned to 16
// bytes) to its front and returns it. Most indices are below 64.
inline std::uint8_t MoveToFront(std::uint8_t* list, int index) {
    const std::uint8_t byte = list[index];
#if defined(__SSE2__)
    if (index < 64) {
        MoveWithinFour(list, index, byte);
        return byte;
    }
#endif
    MoveByWords(list, index, byte);
    return byte;
}

// The next 48 bits: a block or end signature.
std::uint64_t ReadSignature(BitReader& bits) {
    const std::uint64_t high = bits.Read(24);
    return (high << 24) | bits.Read(24);
}

} // namespace

struct BlockDecoder::State {
    InverseTransform transform;
    std::array<HuffmanTable, kMaxGroups> tables;
    std::array<std::uint8_t, kMaxSelectors> selectors;
    std::array<std::uint8_t, 256> symbolBytes{};

    // The expansion in progress: the span of the original order not yet
    // expanded, and the state of the run-length coding.
    std::uint32_t storedCrc = 0;
    std::uint32_t crc = 0;
    InverseTransform::Span span{nullptr, nullptr};
    std::uint32_t repeats = 0; // copies of `last` still to write
    int last = -1;             // the byte written last, -1 at the start
    int equal = 0;             // how many equal bytes end the output so far
    bool begun = false;
    bool failed = false;
    bool ended = false;

    bool Decode(const std::uint8_t* stream, std::size_t size);
    bool ReadTables(BitReader& bits, int& symbols, int& groups, int& selectorCount);
    bool ReadSymbols(BitReader& bits, int symbols, int selectorCount, std::uint32_t largest,
                     std::uint32_t& length, std::array<std::uint32_t, 256>& counts);
    std::size_t Expand(std::uint8_t* out, std::size_t capacity);
};

BlockDecoder::BlockDecoder() : m_state(std::make_unique<State>()) {}
BlockDecoder::~BlockDecoder() = default;

bool BlockDecoder::Begin(const std::uint8_t* stream, std::size_t size) {
    State& s = *m_state;
    s.begun = false;
    s.failed = true;
    if (!s.Decode(stream, size))
        return false;
    s.failed = false;
    s.begun = true;
    return true;
}

bool BlockDecoder::State::Decode(const std::uint8_t* stream, std::size_t size) {
    if (size < kHeaderSize || stream[0] != 'B' || stream[1] != 'Z' || stream[2] != 'h' ||
        stream[3] < '1' || stream[3] > '9')
        return false;
    const std::uint32_t largest = static_cast<std::uint32_t>(stream[3] - '0') * kBytesPerLevel;
    BitReader bits(stream, size);
    bits.Read(16);
    bits.Read(16);
    if (ReadSignature(bits) != kBlockSignature)
        return false;
    storedCrc = bits.Read(32);
    if (bits.Bit()) // the randomised block of old versions
        return false;
    const std::uint32_t origin = bits.Read(24);

    int symbols = 0, groups = 0, selectorCount = 0;
    if (!ReadTables(bits, symbols, groups, selectorCount))
        return false;
    std::uint32_t length = 0;
    std::array<std::uint32_t, 256> counts{};
    if (!ReadSymbols(bits, symbols, selectorCount, largest, length, counts))
        return false;
    if (origin >= length)
        return false;

    // The end: its signature, the stream's CRC (a one-block stream's is its
    // block's), zero padding to the byte, and nothing more.
    if (ReadSignature(bits) != kEndSignature)
        return false;
    if (bits.Read(32) != storedCrc)
        return false;
    const int padding = static_cast<int>((8 - bits.Consumed() % 8) % 8);
    if (padding != 0 && bits.Read(padding) != 0)
        return false;
    if (bits.Overran() || bits.Consumed() != std::uint64_t{size} * 8)
        return false;

    if (!transform.Run(length, counts, origin))
        return false;
    span = transform.NextSpan();
    repeats = 0;
    last = -1;
    equal = 0;
    ended = false;
    crc = 0xFFFFFFFFu;
    return true;
}
// The symbol map, the Huffman code lengths and the selectors. `symbols` is
// the alphabet's size: the run symbols, one per byte in use but the first,
// and the end of the block.
bool BlockDecoder::State::ReadTables(BitReader& bits, int& symbols, int& groups,
                                     int& selectorCount) {
    const std::uint32_t ranges = bits.Read(16);
    int used = 0;
    for (int range = 0; range < 16; ++range) {
        if (!((ranges >> (15 - range)) & 1))
            continue;
        const std::uint32_t map = bits.Read(16);
        for (int k = 0; k < 16; ++k)
            if ((map >> (15 - k)) & 1)
                symbolBytes[used++] = static_cast<std::uint8_t>(range * 16 + k);
    }
    if (used == 0)
        return false;
    symbols = used + 2;

    groups = static_cast<int>(bits.Read(3));
    if (groups < kMinGroups || groups > kMaxGroups)
        return false;
    selectorCount = static_cast<int>(bits.Read(15));
    if (selectorCount < 1 || selectorCount > kMaxSelectors)
        return false;
    // Each selector is the position of its table in a move-to-front list,
    // written as that many 1 bits and a 0.
    std::array<std::uint8_t, kMaxGroups> order{0, 1, 2, 3, 4, 5};
    for (int i = 0; i < selectorCount; ++i) {
        if (bits.Count() < kMaxGroups + 1)
            bits.Refill();
        int k = 0;
        while (bits.Peek(1)) {
            bits.Skip(1);
            if (++k >= groups)
                return false;
        }
        bits.Skip(1);
        const std::uint8_t table = order[k];
        for (; k > 0; --k)
            order[k] = order[k - 1];
        order[0] = table;
        selectors[i] = table;
    }
    if (bits.Overran())
        return false;

    // Code lengths: a 5-bit start, then for each symbol steps of +1 (10) or
    // -1 (11) ended by a 0.
    std::array<std::uint8_t, kMaxAlphabet> lengths;
    for (int t = 0; t < groups; ++t) {
        int length = static_cast<int>(bits.Read(5));
        for (int s = 0; s < symbols; ++s) {
            for (;;) {
                if (length < 1 || length > kMaxCodeLength)
                    return false;
                if (!bits.Bit())
                    break;
                length += bits.Bit() ? -1 : 1;
            }
            lengths[s] = static_cast<std::uint8_t>(length);
        }
        if (bits.Overran() || !tables[t].Build(lengths.data(), symbols))
            return false;
    }
    return true;
}

// The Huffman-coded symbols up to the end of the block, with the runs and
// the move-to-front undone: the block's bytes into the transform's entries, their number
// into `length`, how often each byte occurs into `counts`.
bool BlockDecoder::State::ReadSymbols(BitReader& bits, int symbols, int selectorCount,
                                      std::uint32_t largest, std::uint32_t& length,
                                      std::array<std::uint32_t, 256>& counts) {
    const int endOfBlock = symbols - 1;
    alignas(16) std::array<std::uint8_t, 256> front;
    std::copy(symbolBytes.begin(), symbolBytes.end(), front.begin());
    std::uint32_t n = 0;
    std::uint32_t run = 0, weight = 1;
    std::uint8_t* const out = transform.Bytes();
    for (int group = 0;; ++group) {
        if (group >= selectorCount || bits.Overran())
            return false;
        const HuffmanTable& table = tables[selectors[group]];
        // Whether the group's longest possible coding lies well within the
        // data, so that the reader needs no bounds checks.
        const bool inside = bits.Holds(kGroupSize * kMaxCodeLength / 8 + 8);
        for (int k = 0; k < kGroupSize; ++k) {
            if (bits.Count() < kMaxCodeLength) {
                if (inside)
                    bits.FastRefill();
                else
                    bits.Refill();
            }
            const int symbol = table.Decode(bits);
            if (symbol < 0)
                return false;
            if (symbol <= kRunB) {
                // Runs of the front byte, their length written in bijective
                // base 2: RUNA adds the digit's weight once, RUNB twice.
                run += weight << symbol;
                weight <<= 1;
                if (run > largest)
                    return false;
                continue;
            }
            if (run != 0) {
                if (run > largest - n)
                    return false;
                const std::uint8_t byte = front[0];
                std::fill(out + n, out + n + run, byte);
                counts[byte] += run;
                n += run;
                run = 0;
                weight = 1;
            }
            if (symbol == endOfBlock) {
                length = n;
                return n != 0 && !bits.Overran();
            }
            if (n >= largest)
                return false;
            const int index = symbol - 1;
            const std::uint8_t byte = MoveToFront(front.data(), index);
            out[n++] = byte;
            ++counts[byte];
        }
    }
}

// Undoes the run-length coding of the original order into `out`: four equal
// bytes are followed by a count of more copies.
std::size_t BlockDecoder::State::Expand(std::uint8_t* out, std::size_t capacity) {
    std::size_t written = 0;
    while (written < capacity) {
        if (repeats != 0) {
            const std::size_t count = std::min<std::size_t>(repeats, capacity - written);
            std::memset(out + written, last, count);
            written += count;
            repeats -= static_cast<std::uint32_t>(count);
            continue;
        }
        if (span.begin == span.end) {
            span = transform.NextSpan();
            if (span.begin == nullptr) {
                // Four equal bytes always have a count after them.
                failed = equal == 4;
                ended = true;
                break;
            }
            continue;
        }
        const std::uint8_t* in = span.begin;
        const std::uint8_t* const end =
            in + std::min<std::size_t>(static_cast<std::size_t>(span.end - in), capacity - written);
        std::uint8_t* o = out + written;
        int e = equal, l = last;
        while (in != end) {
            const std::uint8_t byte = *in++;
            if (e == 4) {
                if (byte > kLargestRunCount) {
                    failed = true;
                    return 0;
                }
                repeats = byte;
                e = 0;
                break;
            }
            e = byte == l ? e + 1 : 1;
            l = byte;
            *o++ = byte;
        }
        equal = e;
        last = l;
        written = static_cast<std::size_t>(o - out);
        span.begin = in;
    }
    return written;
}

std::size_t BlockDecoder::Emit(char* out, std::size_t capacity) {
    State& s = *m_state;
    if (!s.begun || s.failed || s.ended)
        return 0;
    auto* const bytes = reinterpret_cast<std::uint8_t*>(out);
    const std::size_t written = s.Expand(bytes, capacity);
    if (s.failed)
        return 0;
    s.crc = CrcBytes(s.crc, bytes, written);
    return written;
}

bool BlockDecoder::Verified() const {
    const State& s = *m_state;
    return s.begun && !s.failed && s.ended && s.repeats == 0 && ~s.crc == s.storedCrc;
}

} // namespace bz2
