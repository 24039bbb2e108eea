// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/expansion_workers.h"
#include "engine/run/run_observer.h"

#include <cstdint>
#include <new>

// How an expansion on worker threads ended.
enum class ParallelOutcome {
    complete,     // every stream expanded and checked; `out` holds the whole expansion
    failed,       // a read or write failed: the expansion fails
    undecided,    // the data holds what only a decode from start to end can judge:
                  // the expansion on one thread decides
    shortOfMemory // a worker, or this thread, ran out of memory: the expansion on
                  // one thread decides, once the workers' memory is given back
};

// Expands every stream read from `in` into `out`: the calling thread reads the
// source, finds each block, hands it to one of the workers of `pool` (empty)
// as a stream of its own, and writes the expansions in order. Without a pool
// it decodes the blocks itself, and with one the last blocks when nothing is
// in flight before them. Its result is that of a
// decode from start to end whenever it says complete or failed; it says
// undecided, leaving `out` partly written, when the data is damaged, cut
// short, holds a chance signature or anything else out of the ordinary, and
// shortOfMemory when a worker could not get memory. The pool is left empty
// on every path, an exception included, for the next source.
//
// Tells `observer` of every byte read (adding their count to `reported`) and
// asks it at every decoded piece whether to stop: CRunStopped is raised once
// the workers have stopped. std::bad_alloc is raised when memory runs out.
ParallelOutcome ExpandInParallel(int in, int out, OrderedPool* pool, RunObserver* observer,
                                 std::uint64_t& reported);

// The pool `kept` holds for bzip2, of `workers` threads (more than one),
// started now when none is kept; null when no worker could start. Raises
// std::bad_alloc when memory runs out.
OrderedPool* Bzip2Workers(ExpansionWorkers& kept, unsigned workers);

// The one fallback of every form's expansion. `onWorkers`, the expansion
// that finds the source's units and decodes them on the workers of `kept`,
// decides when it ends complete or failed; std::bad_alloc from it counts as
// shortOfMemory. Otherwise `onOneThread`, the expansion on the run's thread
// alone from the start, decides: after damage or anything out of the
// ordinary, and after memory ran short once the kept workers have let go of
// theirs, so that running out is reported only when that expansion runs out
// itself. Returns what the deciding expansion returned: 1 or 0.
template <typename OnWorkers, typename OnOneThread>
int ExpandOrFallBack(ExpansionWorkers& kept, OnWorkers&& onWorkers, OnOneThread&& onOneThread) {
    ParallelOutcome outcome = ParallelOutcome::shortOfMemory;
    try {
        outcome = onWorkers();
    } catch (const std::bad_alloc&) {
    }
    switch (outcome) {
    case ParallelOutcome::complete:
        return 1;
    case ParallelOutcome::failed:
        return 0;
    case ParallelOutcome::shortOfMemory:
        kept.Drop();
        break;
    case ParallelOutcome::undecided:
        break;
    }
    return onOneThread();
}
