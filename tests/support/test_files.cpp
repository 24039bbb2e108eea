// SPDX-License-Identifier: MIT
#include "tests/support/test_files.h"

#include <bzlib.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
// std::string and not a temporary.
ScopedTempDir::ScopedTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "gribjoin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

ScopedTempDir::~ScopedTempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails; leftovers are
    // then simply left behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also shows here, because writing to an unopened stream sets its fail bit.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    // Copies the whole file through its buffer. An empty file gives an empty string.
    content << in.rdbuf();
    return content.str();
}

std::string PatternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The seed is mixed into the generator state, so different seeds give different streams from
    // the first byte.
    unsigned state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // XORing in i >> 8 makes each 256-byte stretch differ, so a chunk moved by whole stretches
        // still shows a change even if generator bytes repeat.
        bytes[i] = static_cast<char>((state >> 16) ^ (i >> 8));
    }
    return bytes;
}

std::string Bz2Compress(const std::string& plain, int blockSize) {
    // bzip2's worst case is 1% larger plus 600 bytes.
    unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 601);
    std::string compressed(length, '\0');
    const int status =
        BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(plain.data()),
                                 static_cast<unsigned int>(plain.size()), blockSize, 0, 0);
    if (status != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    // `length` now holds the bytes actually written.
    compressed.resize(length);
    return compressed;
}

namespace {

bool BitAt(const std::string& bytes, std::size_t bit) {
    // Bits are numbered from the most significant bit of each byte: bit 9 is mask 0x40 of byte 1.
    return (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
}

// Writes the low `count` bits of `value`, most significant first, and may cross byte boundaries.
// Value 5 with count 3 at bit 6 sets bits 6, 7 and 8 to 1, 0, 1 in bytes 0 and 1.
void PutBits(std::string& bytes, std::size_t bit, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++bit) {
        const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        auto byte = static_cast<unsigned char>(bytes[bit / 8]);
        byte = ((value >> (count - 1 - i)) & 1) ? byte | mask : byte & ~mask;
        bytes[bit / 8] = static_cast<char>(byte);
    }
}

// bzip2's CRC of `bytes`.
std::uint32_t Bz2Crc(const std::string& bytes) {
    // MSB-first CRC-32 without reflection: start from all ones, shift each byte in at the top,
    // invert at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

// What libbzip2 writes for `stream` before it finds the stream damaged or
// ended.
std::string Libbzip2Output(const std::string& stream) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
        throw std::runtime_error("libbzip2 could not start");
    z.next_in = const_cast<char*>(stream.data());
    z.avail_in = static_cast<unsigned>(stream.size());
    std::string out;
    int status = BZ_OK;
    // Any status other than BZ_OK ends the loop, whether the stream ended or libbzip2 reported
    // damage such as a CRC mismatch. The output taken so far is kept either way.
    while (status == BZ_OK) {
        char piece[65536];
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = BZ2_bzDecompress(&z);
        out.append(piece, sizeof piece - z.avail_out);
        // BZ_OK with output room left means libbzip2 wants more input, and there is none.
        if (status == BZ_OK && z.avail_out > 0)
            break;
    }
    BZ2_bzDecompressEnd(&z);
    return out;
}

} // namespace

RandomisedStream Bz2Randomised(const std::string& plain) {
    // Level 1 means 100 kB blocks, and this limit keeps the compressed result to a single block.
    if (plain.size() > 90000)
        throw std::runtime_error("more than one block");
    std::string stream = Bz2Compress(plain, 1);
    // A 32-bit stream header and a 48-bit block signature come before the block CRC at bit 80. The
    // randomised flag follows it, at bit 112.
    constexpr std::size_t kBlockCrc = 32 + 48, kRandomised = kBlockCrc + 32;
    PutBits(stream, kRandomised, 1, 1);
    // With the flag set, libbzip2 undoes a randomisation that was never applied, so `expanded`
    // differs from `plain`. Its block CRC check then fails, but only after the output is written.
    const std::string expanded = Libbzip2Output(stream);
    // The stream's CRC follows the end signature, after which come at most
    // 7 bits of padding.
    const std::size_t bits = stream.size() * 8;
    std::size_t end = 0;
    // The last 80 bits before the padding hold the 48-bit end signature and the 32-bit stream CRC.
    // For a 100-byte stream (800 bits) with 3 bits of padding, the signature starts at bit 717.
    for (std::size_t padding = 0; padding < 8 && end == 0; ++padding) {
        std::uint64_t signature = 0;
        for (std::size_t i = 0; i < 48; ++i)
            signature = (signature << 1) | BitAt(stream, bits - padding - 80 + i);
        if (signature == 0x177245385090)
            end = bits - padding - 80;
    }
    // A real signature can never start at bit 0, so 0 works as "not found".
    if (end == 0)
        throw std::runtime_error("no end signature");
    const std::uint32_t crc = Bz2Crc(expanded);
    // With one block, the stream CRC equals the block CRC, so the same value goes in both places
    // and libbzip2 accepts the stream.
    PutBits(stream, kBlockCrc, crc, 32);
    PutBits(stream, end + 48, crc, 32);
    return {stream, expanded};
}

std::string GribMessage(std::size_t size, unsigned seed, int edition) {
    // Edition 2 heads are "GRIB", four octets ending in the edition, and an 8-octet length.
    // Edition 1 heads are "GRIB", a 3-octet length and the edition octet.
    const std::size_t head = edition == 2 ? 16 : 8;
    // Each message needs room for its head and the "7777" trailer: at least 20 bytes for edition
    // 2, 12 for edition 1.
    if (size < head + 4 || (edition == 1 && size >= (std::size_t{1} << 23)))
        throw std::invalid_argument("no GRIB message of that size");
    std::string message = "GRIB";
    if (edition == 2) {
        // The length is written big-endian in 8 octets, as edition 2 lays it out.
        message += std::string("\0\0\0\x02", 4);
        for (int shift = 56; shift >= 0; shift -= 8)
            message += static_cast<char>((size >> shift) & 0xFF);
    } else {
        for (int shift = 16; shift >= 0; shift -= 8)
            message += static_cast<char>((size >> shift) & 0xFF);
        message += '\x01';
    }
    // The body fills the rest: size 100 in edition 2 gives 100 - 16 - 4 = 80 pattern bytes.
    return message + PatternBytes(size - head - 4, seed) + "7777";
}

std::string GribAround(const std::string& body) {
    // 16 head bytes + body + 4 trailer bytes = body size + 20, so the pattern body has exactly the
    // body's size. GribText("A") is 21 bytes.
    std::string message = GribMessage(body.size() + 20);
    // Overwrites the pattern bytes just after the 16-byte head, leaving head and trailer intact.
    message.replace(16, body.size(), body);
    return message;
}
