// SPDX-License-Identifier: MIT
#include "engine/expansion/compressed_expander.h"

#include "engine/expansion/bzip2/bz2_expander.h"
#include "engine/expansion/compression_format.h"
#include "engine/expansion/expansion_file.h"
#include "engine/expansion/expansion_workers.h"
#include "engine/expansion/format_decoder.h"
#include "engine/expansion/parallel_expansion.h"
#include "platform/core/cfile.h"
#include "platform/core/system_calls.h"

#include <fcntl.h>
#include <memory>
#include <utility>

namespace {

// The compressed source, open for reading, closed quietly on every path;
// only reads are made through it. Only a regular file is expanded: a named
// pipe is opened without waiting for a writer and refused, like a folder or
// a device.
class SourceFile {
public:
    explicit SourceFile(const CString& path)
        : m_fd(RetryOnInterrupt(Sys().open, path.GetString(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_t{0})) {
        if (m_fd >= 0 && RegularFileOrError(m_fd) != 0) {
            Sys().close(m_fd);
            m_fd = -1;
        }
    }
    ~SourceFile() {
        if (m_fd >= 0)
            Sys().close(m_fd);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// One attempt at the expansion of `source` in `format` on `workers` threads
// of `kept`:
// 1 when it expanded and was committed, 0 otherwise. `told` counts the source's
// bytes the observer was told of, across attempts.
int ExpandFormat(CompressionFormat format, unsigned workers, ExpansionWorkers& kept,
                 const CString& source, const CString& target, RunObserver* observer,
                 std::uint64_t& told) {
    const std::unique_ptr<FormatDecoder> decoder = DecoderFor(format, workers, kept);
    const SourceFile in(source);
    if (in.fd() < 0)
        return 0;
    PendingFile expanded(target.str());
    if (expanded.fd() < 0)
        return 0;
    CompressedInput input(in.fd(), observer, &told);
    ExpandedOutput output(expanded.fd(), observer);
    if (!decoder->Expand(input, output))
        return 0;
    return expanded.Commit(target.str()) ? 1 : 0;
}

// The expansion of a gzip, xz or zstd source: on workers where the form
// allows it, falling back to the expansion on this thread alone as bzip2's
// does.
int ExpandOtherForm(CompressionFormat format, unsigned workers, ExpansionWorkers& kept,
                    const CString& source, const CString& target, RunObserver* observer) {
    std::uint64_t told = 0;
    const auto onOneThread = [&] {
        return ExpandFormat(format, 1, kept, source, target, observer, told);
    };
    if (workers <= 1 || !DecodesOnWorkers(format))
        return onOneThread();
    return ExpandOrFallBack(
        kept,
        [&] {
            return ExpandFormat(format, workers, kept, source, target, observer, told) == 1
                       ? ParallelOutcome::complete
                       : ParallelOutcome::failed;
        },
        onOneThread);
}

} // namespace

CCompressedExpander::CCompressedExpander() : m_workers(std::make_unique<ExpansionWorkers>()) {}

CCompressedExpander::~CCompressedExpander() = default;

int CCompressedExpander::Expand(CString source, CString target) {
    const CompressionFormat format = CompressionOf(source);
    return Expand(format, std::move(source), std::move(target));
}

int CCompressedExpander::Expand(CompressionFormat format, CString source, CString target) {
    if (format == CompressionFormat::none)
        return 0;
    const unsigned workers = Workers();
    if (format == CompressionFormat::bzip2) {
        CBz2Expander bzip2;
        bzip2.SetObserver(Observer());
        bzip2.SetWorkerCount(workers);
        bzip2.UseWorkers(m_workers.get());
        return bzip2.Expand(std::move(source), std::move(target));
    }

    return ExpandOtherForm(format, workers, *m_workers, source, target, Observer());
}
