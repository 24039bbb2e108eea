// SPDX-License-Identifier: MIT
#include "engine/expansion/bzip2/bz2_expander.h"

#include "engine/expansion/expansion_file.h"
#include "engine/expansion/expansion_workers.h"
#include "engine/expansion/parallel_expansion.h"
#include "platform/core/cfile.h"
#include "platform/core/system_calls.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kPieceSize = 4096;

// The compressed source as libbzip2 reads it: a descriptor, the count of
// bytes read from it that the observer has not been told of yet, and how many
// bytes the observer was already told of by an earlier attempt at the same
// source, which are not counted twice.
struct Source {
    int fd = -1;
    std::uint64_t unreported = 0;
    std::uint64_t toldBefore = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

ssize_t ReadSource(void* cookie, char* buffer, std::size_t count) {
    auto* source = static_cast<Source*>(cookie);
    const ssize_t n = RetryOnInterrupt(Sys().read, source->fd, static_cast<void*>(buffer), count);
    if (n > 0)
        source->unreported += static_cast<std::uint64_t>(n);
    return n;
}

int CloseSource(void* cookie) {
    return Sys().close(static_cast<Source*>(cookie)->fd);
}

// Opens the compressed source; -1 when it cannot be opened or is no regular
// file. Only a regular file is expanded: a named pipe is opened without
// waiting for a writer and refused, like a folder or a device.
int OpenForReading(const CString& path) {
    const int fd = RetryOnInterrupt(Sys().open, path.GetString(),
                                    O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_t{0});
    if (fd < 0)
        return -1;
    if (RegularFileOrError(fd) != 0) {
        Sys().close(fd);
        return -1;
    }
    return fd;
}

// Opens the compressed source as a stdio stream for libbzip2, whose reads and
// close go through the system-call table like every other file operation.
// `source` must outlive the stream.
InputFile OpenSource(const CString& path, Source& source) {
    source.fd = OpenForReading(path);
    if (source.fd < 0)
        return nullptr;
    const cookie_io_functions_t io{ReadSource, nullptr, nullptr, CloseSource};
    std::FILE* file = fopencookie(&source, "rb", io);
    if (file == nullptr)
        Sys().close(source.fd);
    return InputFile(file);
}

// Passes the bytes read since the last call on to the observer, which may
// raise CRunStopped.
void ReportRead(Source& source, RunObserver* observer) {
    const std::uint64_t read = std::exchange(source.unreported, 0);
    const std::uint64_t toldAlready = std::min(read, source.toldBefore);
    source.toldBefore -= toldAlready;
    ReportProgress(observer, read - toldAlready);
}

// Closes a libbzip2 reading handle on every path, an exception included.
struct BzReadCloser {
    void operator()(BZFILE* bz) const {
        int ignored;
        BZ2_bzReadClose(&ignored, bz);
    }
};
using BzReader = std::unique_ptr<BZFILE, BzReadCloser>;

bool AtEndOfFile(std::FILE* file) {
    const int c = std::fgetc(file);
    if (c == EOF)
        return true;
    std::ungetc(c, file);
    return false;
}

// Expands every stream of `in` into `out`. True when each stream ended
// properly and every byte was written; trailing bytes that do not start a
// stream are ignored after the first stream, as the bzip2 tool ignores them.
// Raises CRunStopped when the observer asks for a stop.
bool ExpandStreams(std::FILE* in, Source& source, int out, RunObserver* observer) {
    char unused[BZ_MAX_UNUSED];
    int unusedCount = 0;
    char piece[kPieceSize];
    WritebackStarter writeback(out);

    for (int stream = 0;; ++stream) {
        int status = BZ_OK;
        BzReader bz(BZ2_bzReadOpen(&status, in, 0, 0, unused, unusedCount));
        if (bz == nullptr || status != BZ_OK)
            return false;
        // The last piece of a stream arrives together with BZ_STREAM_END.
        while (status == BZ_OK) {
            const int count = BZ2_bzRead(&status, bz.get(), piece, kPieceSize);
            if ((status == BZ_OK || status == BZ_STREAM_END) && count > 0) {
                if (!WriteAll(out, piece, static_cast<std::size_t>(count)))
                    status = BZ_IO_ERROR;
                else
                    writeback.Wrote(static_cast<std::size_t>(count));
                if (observer && status != BZ_IO_ERROR)
                    observer->BytesExpanded(static_cast<std::uint64_t>(count));
            }
            ReportRead(source, observer);
        }
        if (status != BZ_STREAM_END)
            return stream > 0 && status == BZ_DATA_ERROR_MAGIC;

        // Whatever the library read past this stream's end starts the next.
        void* rest = nullptr;
        BZ2_bzReadGetUnused(&status, bz.get(), &rest, &unusedCount);
        std::memcpy(unused, rest, static_cast<std::size_t>(unusedCount));
        bz.reset();
        if (unusedCount == 0 && AtEndOfFile(in))
            return std::ferror(in) == 0;
    }
}

// Closes a descriptor quietly on every path; only reads were made through it.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            Sys().close(fd);
    }
};

// Cuts the source into its blocks and decodes them with our own decoder,
// on `workers` threads of `kept` while this one reads and writes, or with one
// worker, or when no worker could start, on this thread alone. Raises
// std::bad_alloc when memory runs out.
ParallelOutcome ExpandBlockByBlock(const CString& source, const CString& target, unsigned workers,
                                   ExpansionWorkers& kept, RunObserver* observer,
                                   std::uint64_t& reported) {
    const Descriptor in{OpenForReading(source)};
    if (in.fd < 0)
        return ParallelOutcome::failed;
    PendingFile expanded(target.str());
    if (expanded.fd() < 0)
        return ParallelOutcome::failed;
    OrderedPool* const pool = workers > 1 ? Bzip2Workers(kept, workers) : nullptr;
    const ParallelOutcome outcome =
        ExpandInParallel(in.fd, expanded.fd(), pool, observer, reported);
    if (outcome != ParallelOutcome::complete)
        return outcome;
    return expanded.Commit(target.str()) ? ParallelOutcome::complete : ParallelOutcome::failed;
}

// Decodes from start to end on this thread, the observer told only of bytes
// beyond the `reported` an earlier attempt told it of.
int ExpandOnThisThread(const CString& source, const CString& target, RunObserver* observer,
                       std::uint64_t reported) {
    Source compressed;
    compressed.toldBefore = reported;
    const InputFile in = OpenSource(source, compressed);
    if (!in)
        return 0;
    PendingFile expanded(target.str());
    if (expanded.fd() < 0)
        return 0;
    if (!ExpandStreams(in.get(), compressed, expanded.fd(), observer))
        return 0;
    return expanded.Commit(target.str()) ? 1 : 0;
}

} // namespace

int CBz2Expander::Expand(CString source, CString target) {
    // Without workers kept for the run, this expansion's own end with it.
    ExpansionWorkers own;
    ExpansionWorkers& kept = m_kept ? *m_kept : own;
    std::uint64_t reported = 0;
    return ExpandOrFallBack(
        kept,
        [&] { return ExpandBlockByBlock(source, target, Workers(), kept, Observer(), reported); },
        [&] { return ExpandOnThisThread(source, target, Observer(), reported); });
}

int ExpandWithLibbzip2(CString source, CString target) {
    return ExpandOnThisThread(source, target, nullptr, 0);
}
