// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/compression_format.h"
#include "engine/expansion/ordered_pool.h"

#include <memory>

// The worker threads of a run's expansions: started for the first compressed
// source that needs them and kept for every later one, so that many small
// sources do not each pay for starting and ending threads. One pool is kept
// at a time; a source of another form, or one that asks for another count of
// workers, replaces it.
class ExpansionWorkers {
public:
    ExpansionWorkers();
    ~ExpansionWorkers();
    ExpansionWorkers(const ExpansionWorkers&) = delete;
    ExpansionWorkers& operator=(const ExpansionWorkers&) = delete;

    // The pool of `workers` threads (more than one) decoding `form` with
    // decoders `make` makes, for jobs of `shape`, empty, started now when
    // none is kept for `form`. Raises as OrderedPool's constructor does,
    // keeping none then.
    OrderedPool& Pool(CompressionFormat form, unsigned workers, OrderedPool::MakeDecoder make,
                      OrderedPool::Shape shape);
    // The same, or null when no worker could start: the run's thread then
    // expands the source alone. Raises std::bad_alloc when memory runs out.
    OrderedPool* Started(CompressionFormat form, unsigned workers, OrderedPool::MakeDecoder make,
                         OrderedPool::Shape shape);
    // Ends every kept worker and frees its buffers: before an expansion on
    // the run's thread alone that may need that memory.
    void Drop();

private:
    std::unique_ptr<OrderedPool> m_pool;
    CompressionFormat m_form = CompressionFormat::none;
    unsigned m_workers = 0; // the count asked for; fewer may have started
};
