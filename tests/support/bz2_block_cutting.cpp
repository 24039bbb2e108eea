// SPDX-License-Identifier: MIT
#include "tests/support/bz2_block_cutting.h"

#include "engine/expansion/bzip2/bz2_blocks.h"

#include <cstdint>
#include <stdexcept>

std::vector<std::string> CutBlocks(const std::string& data) {
    std::vector<std::string> blocks;
    std::vector<std::uint8_t> wrapped;
    std::size_t streamStart = 0;
    // A stream is read only where a whole header is left and its first byte is 'B'; any other
    // bytes end the scan.
    while (streamStart + bz2::kHeaderSize <= data.size() && data[streamStart] == 'B') {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + streamStart;
        const std::size_t size = data.size() - streamStart;
        std::uint64_t bit = bz2::kHeaderSize * 8;
        for (;;) {
            // Searching from past the signature at `bit` finds the next one. Only a span that
            // opens with a block signature, compared on 24 bits, is wrapped, and the span ends
            // where the next signature starts.
            const auto next = bz2::FindSignature(bytes, size, bit + bz2::kSignatureBits);
            if (!next)
                throw std::runtime_error("a stream without its end signature");
            if (bz2::ReadBits(bytes, size, bit, 24) == (bz2::kBlockSignature >> 24)) {
                wrapped.clear();
                bz2::WrapBlock(bytes, size, bit, next->bit, bytes[3], wrapped);
                blocks.emplace_back(wrapped.begin(), wrapped.end());
            }
            if (next->end) {
                // The stream's CRC follows the end signature. Rounding up to whole bytes gives
                // where another stream may start: bit 8001 gives 1001 bytes.
                const std::uint64_t after = next->bit + bz2::kSignatureBits + bz2::kCrcBits;
                streamStart += static_cast<std::size_t>((after + 7) / 8);
                break;
            }
            bit = next->bit;
        }
    }
    return blocks;
}
