// SPDX-License-Identifier: MIT
// The GRIB framing walk over any bytes, fed in chunks of any size, against a
// reference walk written apart from it: one byte at a time over the whole
// file, every octet it reads checked against the file's end. Both must find
// the same complete messages, damaged messages, cut-short point and first
// message; the bytes the walk streams for each message must be the
// message's; and the search for a message start must agree with a plain scan.
//
// Input: two octets choosing the chunk size (1 to 65536), then the file.
#include "engine/grib/grib_framing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// ---- The reference -------------------------------------------------------------

struct Walked {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> messages; // offset, length
    std::vector<std::uint64_t> damaged;
    std::uint64_t keptEnd = 0;
    std::optional<std::uint64_t> first;
    bool operator==(const Walked&) const = default;
};

class Reference {
public:
    Reference(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // The octet at `i`, or none past the end.
    std::optional<unsigned> At(std::uint64_t i) const {
        if (i >= m_size)
            return std::nullopt;
        return m_data[i];
    }

    // `count` octets at `i` as a big-endian number, or none past the end.
    std::optional<std::uint64_t> Number(std::uint64_t i, int count) const {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k) {
            const auto octet = At(i + static_cast<std::uint64_t>(k));
            if (!octet)
                return std::nullopt;
            value = value * 256 + *octet;
        }
        return value;
    }

    bool Starts(std::uint64_t i) const {
        return At(i) == 'G' && At(i + 1) == 'R' && At(i + 2) == 'I' && At(i + 3) == 'B' &&
               (At(i + 7) == 1u || At(i + 7) == 2u);
    }

    // The length a message at `i` claims; none when its head runs past the end.
    std::optional<std::uint64_t> Claimed(std::uint64_t i) const {
        if (At(i + 7) == 2u)
            return Number(i + 8, 8);
        const auto raw = Number(i + 4, 3);
        if (!raw || *raw < 0x800000)
            return raw;
        // Large edition 1: sections 1, then 2 and 3 when flagged, then 4.
        const auto flags = At(i + 15);
        const auto length1 = Number(i + 8, 3);
        if (!flags || !length1)
            return raw;
        std::uint64_t at = i + 8 + *length1;
        if (*flags & 0x80) {
            const auto length2 = Number(at, 3);
            if (!length2)
                return raw;
            at += *length2;
        }
        if (*flags & 0x40) {
            const auto length3 = Number(at, 3);
            if (!length3)
                return raw;
            at += *length3;
        }
        const auto length4 = Number(at, 3);
        if (!length4 || *length4 >= 120)
            return raw;
        const std::uint64_t whole = (*raw - 0x800000) * 120 + 4;
        return whole < *length4 ? 0 : whole - *length4;
    }

    Walked Walk() const {
        Walked result;
        result.keptEnd = m_size;
        std::uint64_t i = 0;
        while (i < m_size) {
            if (!Starts(i)) {
                ++i;
                continue;
            }
            if (!result.first)
                result.first = i;
            const auto claimed = Claimed(i);
            const std::uint64_t shortest = At(i + 7) == 2u ? 20 : 12;
            const bool fits = claimed && *claimed <= m_size - i;
            if (fits && *claimed >= shortest && At(i + *claimed - 4) == '7' &&
                At(i + *claimed - 3) == '7' && At(i + *claimed - 2) == '7' &&
                At(i + *claimed - 1) == '7') {
                result.messages.emplace_back(i, *claimed);
                i += *claimed;
                continue;
            }
            if (!fits && claimed && *claimed >= shortest && !StartAfter(i + 1)) {
                result.keptEnd = i;
                break;
            }
            if (!claimed && !StartAfter(i + 1)) {
                result.keptEnd = i;
                break;
            }
            result.damaged.push_back(i);
            ++i;
        }
        return result;
    }

    bool StartAfter(std::uint64_t i) const {
        for (; i < m_size; ++i)
            if (Starts(i))
                return true;
        return false;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// ---- The walk under test -----------------------------------------------------

class MemoryReader : public ByteReader {
public:
    MemoryReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count) override {
        if (offset >= m_size)
            return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
        std::memcpy(buffer, m_data + offset, n);
        return n;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

class Recorder : public WalkSink {
public:
    Recorder(const std::uint8_t* data, Walked& walked) : m_data(data), m_walked(walked) {}
    void MessageBegins(std::uint64_t offset, std::uint64_t length) override {
        Check(!m_open);
        m_open = true;
        m_walked.messages.emplace_back(offset, length);
        m_streamed = 0;
    }
    void MessageBytes(const unsigned char* bytes, std::size_t count) override {
        Check(m_open);
        const auto [offset, length] = m_walked.messages.back();
        Check(m_streamed + count <= length);
        Check(std::memcmp(bytes, m_data + offset + m_streamed, count) == 0);
        m_streamed += count;
    }
    void MessageEnded() override {
        Check(m_open && m_streamed == m_walked.messages.back().second);
        m_open = false;
    }
    void DamagedMessage(std::uint64_t offset) override {
        Check(!m_open);
        m_walked.damaged.push_back(offset);
    }

private:
    const std::uint8_t* m_data;
    Walked& m_walked;
    bool m_open = false;
    std::uint64_t m_streamed = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t chunk = 1 + (data[0] | (static_cast<std::size_t>(data[1]) << 8));
    const std::uint8_t* file = data + 2;
    const std::size_t fileSize = size - 2;

    MemoryReader reader(file, fileSize);
    Walked walked;
    Recorder recorder(file, walked);
    GribWalk walk(reader, fileSize, recorder);
    std::uint64_t kept = 0;
    for (std::size_t at = 0; at < fileSize; at += chunk) {
        const std::size_t count = std::min(chunk, fileSize - at);
        const std::size_t keptNow = walk.Feed(file + at, count);
        const std::uint64_t end = walk.KeptEnd();
        Check(keptNow ==
              std::min<std::uint64_t>(at + count, end) - std::min<std::uint64_t>(at, end));
        kept += keptNow;
    }
    walked.keptEnd = walk.KeptEnd();
    walked.first = walk.FirstMessage();
    Check(kept == walk.KeptEnd());
    Check(walk.CutShort() == (walk.KeptEnd() < fileSize));

    const Reference reference(file, fileSize);
    Walked expected = reference.Walk();
    // After the cut, the walk stops; the reference stops there too.
    Check(walked == expected);

    // The search for a start, from and to anywhere, against a plain scan.
    const std::uint64_t from = chunk % (fileSize + 1);
    const std::uint64_t to = (chunk * 7919) % (fileSize + 2);
    std::optional<std::uint64_t> scanned;
    for (std::uint64_t i = from; i < to && i < fileSize; ++i)
        if (reference.Starts(i)) {
            scanned = i;
            break;
        }
    Check(FindMessageStart(reader, from, to, fileSize) == scanned);
    return 0;
}
