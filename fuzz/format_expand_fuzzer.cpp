// SPDX-License-Identifier: MIT
// The expansion of arbitrary bytes as one compressed form (chosen when the
// target is built: GRIBJOIN_FUZZ_FORM 1 gzip, 2 xz, 3 zstd), on one thread
// and on workers. For every input the expander must either write exactly
// what a straightforward decode of the whole input in memory gives, and
// report success, or report failure and leave the file at the target path as
// it was; it must never crash, hang, leak memory or descriptors, change its
// source or leave a temporary file.
//
// The decode in memory asks each library once per member (gzip) or once for
// the whole input (xz, zstd), and judges what follows the last member as the
// form's own tool does.
#include "engine/expansion/compressed_expander.h"
#include "fuzz/expansion_workspace.h"

#include <cstdint>
#include <cstdlib>
#include <lzma.h>
#include <memory>
#include <string>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#ifndef GRIBJOIN_FUZZ_FORM
#error "GRIBJOIN_FUZZ_FORM must name the form: 1 gzip, 2 xz, 3 zstd"
#endif

namespace {

// Inputs that expand to more than this are passed over: a few kilobytes can
// expand to gigabytes, which tells nothing new and only slows the search.
constexpr std::size_t kLargestExpansion = 1 << 20;
// Inputs whose decode asks for more memory than this are passed over too.
[[maybe_unused]] constexpr std::uint64_t kMostMemory = 256ull << 20;

// Room for the largest expansion looked at and one byte more, made once: a
// new megabyte for every input would cost more than the decode.
std::uint8_t* Scratch() {
    static const auto scratch = std::make_unique<std::uint8_t[]>(kLargestExpansion + 1);
    return scratch.get();
}

#if GRIBJOIN_FUZZ_FORM == 1
// ---- gzip -----------------------------------------------------------------

// One member from `data`, inflated in one call; `used` is its length.
Verdict InflateMember(const std::uint8_t* data, std::size_t size, std::string& out,
                      std::size_t& used) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        std::abort();
    std::uint8_t* scratch = Scratch();
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = scratch;
    z.avail_out = static_cast<uInt>(kLargestExpansion + 1 - out.size());
    const int status = inflate(&z, Z_FINISH);
    out.append(reinterpret_cast<const char*>(scratch), z.total_out);
    used = z.total_in;
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (status == Z_STREAM_END)
        return out.size() > kLargestExpansion ? Verdict::skipped : Verdict::complete;
    return full ? Verdict::skipped : Verdict::failed;
}

// Members one after another. After a member the gzip tool reads two bytes: a
// member's magic number begins another member; any other pair is ignored
// with the rest (zeros silently, anything else with a warning); the magic
// numbers of pack, compress, LZH and early gzip begin data zlib cannot
// decode; a source that ends after one byte is cut short unless that byte
// is zero.
Verdict DecodeInMemory(const std::uint8_t* data, std::size_t size, std::string& out) {
    std::size_t at = 0;
    for (;;) {
        std::size_t used = 0;
        const Verdict member = InflateMember(data + at, size - at, out, used);
        if (member != Verdict::complete)
            return member;
        at += used;
        if (at == size)
            return Verdict::complete;
        if (at + 1 == size)
            return data[at] == 0 ? Verdict::complete : Verdict::failed;
        if (data[at] != 0x1f)
            return Verdict::complete;
        switch (data[at + 1]) {
        case 0x8b:
            continue;
        case 0x9e:
        case 0x1e:
        case 0x9d:
        case 0xa0:
            return Verdict::failed;
        default:
            return Verdict::complete;
        }
    }
}

#elif GRIBJOIN_FUZZ_FORM == 2
// ---- xz -------------------------------------------------------------------

// Every stream and its padding, in one call with all the input and room for
// the largest expansion looked at.
Verdict DecodeInMemory(const std::uint8_t* data, std::size_t size, std::string& out) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, kMostMemory, LZMA_CONCATENATED) != LZMA_OK)
        std::abort();
    std::uint8_t* scratch = Scratch();
    z.next_in = data;
    z.avail_in = size;
    z.next_out = scratch;
    z.avail_out = kLargestExpansion + 1;
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK && z.avail_out > 0)
        status = lzma_code(&z, LZMA_FINISH);
    out.assign(reinterpret_cast<const char*>(scratch), z.total_out);
    lzma_end(&z);
    if (status == LZMA_STREAM_END)
        return out.size() > kLargestExpansion ? Verdict::skipped : Verdict::complete;
    if (status == LZMA_OK || status == LZMA_MEMLIMIT_ERROR)
        return Verdict::skipped;
    return Verdict::failed;
}
#elif GRIBJOIN_FUZZ_FORM == 3
// ---- zstd -----------------------------------------------------------------

// Every frame, with all the input and room for the largest expansion looked
// at, by the library's streaming decoder, as the zstd tool decodes: a call
// per frame. (Its one-shot decoder accepts a few frames the streaming one
// and the tool refuse, such as blocks larger than the frame's window.)
Verdict DecodeInMemory(const std::uint8_t* data, std::size_t size, std::string& out) {
    if (size == 0)
        return Verdict::failed; // no frame at all: the tool refuses an empty file
    // One context for every input: its window is allocated once, not anew
    // for every input, which would cost more than the decode.
    static ZSTD_DCtx* const context = ZSTD_createDCtx();
    if (context == nullptr)
        std::abort();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    std::uint8_t* scratch = Scratch();
    ZSTD_inBuffer from{data, size, 0};
    ZSTD_outBuffer to{scratch, kLargestExpansion + 1, 0};
    std::size_t hint = 0;
    do {
        hint = ZSTD_decompressStream(context, &to, &from);
    } while (!ZSTD_isError(hint) && from.pos < from.size && to.pos < to.size);
    if (to.pos == to.size)
        return Verdict::skipped;
    if (ZSTD_isError(hint))
        return ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation ? Verdict::skipped
                                                                       : Verdict::failed;
    if (hint != 0)
        return Verdict::failed; // the input ends inside a frame
    out.assign(reinterpret_cast<const char*>(scratch), to.pos);
    return Verdict::complete;
}
#else
#error "GRIBJOIN_FUZZ_FORM must be 1, 2 or 3"
#endif

const char* Suffix() {
    switch (GRIBJOIN_FUZZ_FORM) {
    case 2:
        return ".xz";
    case 3:
        return ".zst";
    default:
        return ".gz";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ExpansionWorkspace work("format_expand_fuzzer", std::string("run.grb") + Suffix());
    std::string expected;
    const Verdict verdict = DecodeInMemory(data, size, expected);
    if (verdict == Verdict::skipped)
        return 0;

    work.WriteSource(data, size);
    for (const unsigned workers : {1u, 2u}) {
        work.WriteEarlierTarget();
        CCompressedExpander expander;
        expander.SetWorkerCount(workers);
        const int result = expander.Expand(work.Source().c_str(), work.Target().c_str());
        work.CheckExpansion(verdict, result, expected, data, size);
    }
    return 0;
}
