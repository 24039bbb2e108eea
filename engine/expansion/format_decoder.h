// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/compression_format.h"
#include "engine/expansion/expansion_file.h"
#include "engine/expansion/ordered_pool.h"
#include "engine/expansion/parallel_expansion.h"
#include "engine/run/run_observer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What every format's decoder reads from and writes to, and the one interface
// the expander knows them by. A decoder runs on the thread of the run; only
// these two classes make system calls or talk to the observer for it.

// The compressed source: reads through the system-call table, telling the
// observer of every byte read (which may raise CRunStopped). Bytes a decoder
// has read ahead and given back are read again first, and not counted twice.
class CompressedInput {
public:
    // `told` (may be null) counts the bytes of the source the observer was
    // told of. The bytes it counts already were told of by an earlier attempt
    // at the same source, and are not told of again when read once more.
    CompressedInput(int fd, RunObserver* observer, std::uint64_t* told = nullptr)
        : m_fd(fd), m_observer(observer), m_told(told) {}

    // Reads up to `size` bytes into `buffer`: the count, 0 at the end of the
    // source, -1 when the system reports an error.
    long Read(void* buffer, std::size_t size);

    // Makes `bytes` the next ones read, before whatever was not read yet.
    void GiveBack(std::vector<std::uint8_t> bytes);

private:
    int m_fd;
    RunObserver* m_observer;
    std::uint64_t* m_told;
    std::uint64_t m_read = 0; // from the source itself
    std::vector<std::uint8_t> m_givenBack;
    std::size_t m_givenBackUsed = 0;
};

// The file the expansion goes to: whole writes, an early start of the write to
// disk, and the observer asked at every piece whether to stop.
class ExpandedOutput {
public:
    ExpandedOutput(int fd, RunObserver* observer)
        : m_fd(fd), m_observer(observer), m_writeback(fd) {}

    // False when the bytes could not all be written. Tells the observer of
    // the bytes written, and raises CRunStopped when it asks for a stop.
    bool Write(const void* bytes, std::size_t count);

private:
    int m_fd;
    RunObserver* m_observer;
    WritebackStarter m_writeback;
};

// Expands one compressed form.
class FormatDecoder {
public:
    virtual ~FormatDecoder() = default;

    // Expands everything `in` holds into `out`. True only when every member,
    // stream or frame ended properly, what follows the last is what the
    // format's own tool accepts, and every byte was written. Raises
    // CRunStopped on a stop, and std::bad_alloc when memory for the
    // decoder's own buffers runs out. On the run's thread alone, a library
    // that cannot get the memory the data asks for fails the expansion, like
    // damaged data; with workers, anything short of memory, a worker or the
    // run's thread, a library or the decoder, raises std::bad_alloc, with
    // `in` and `out` partly used and the pool empty: the expansion on the
    // run's thread alone, which needs less, decides.
    virtual bool Expand(CompressedInput& in, ExpandedOutput& out) = 0;
};

// Writes the expansion of the pool's oldest job to `out` as its chunks come,
// `chunk` holding the one being written: complete when the job decoded whole
// and every chunk was written; failed when a write failed; undecided when a
// worker found the job damaged; shortOfMemory when a worker could not get
// memory. Raises CRunStopped as `out` does.
ParallelOutcome WriteOldestJob(OrderedPool& pool, DecodedChunk& chunk, ExpandedOutput& out);
// The same for every job in the pool, oldest first, until one does not
// complete.
ParallelOutcome WriteEveryJob(OrderedPool& pool, DecodedChunk& chunk, ExpandedOutput& out);
// Whether a job was written whole, for a decoder whose damage fails the
// expansion: false when it was not; raises std::bad_alloc when a worker was
// short of memory.
bool WrittenWhole(ParallelOutcome written);

class ExpansionWorkers;

// Whether `format` is decoded on workers where the data allows it: xz and
// zstd are; a deflate stream can only be decoded from its start.
bool DecodesOnWorkers(CompressionFormat format);

// The decoder for `format` (gzip, xz or zstd), decoding on up to `workers`
// threads where the data allows it: those `kept` holds, started there when
// it has none and left there for the next source.
std::unique_ptr<FormatDecoder> DecoderFor(CompressionFormat format, unsigned workers,
                                          ExpansionWorkers& kept);

// A library short of memory, as a decoder takes it: with workers
// (`withWorkers`), std::bad_alloc is raised, for the expansion on the run's
// thread alone to decide; on that thread, false, the expansion failing as
// at any failure of the library's.
bool LibraryShortOfMemory(bool withWorkers);
