// SPDX-License-Identifier: MIT
#pragma once

#include "engine/compression_format.h"
#include "engine/decode_pool.h"
#include "engine/ordered_pool.h"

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

    // The bzip2 pool of `workers` threads (more than one), empty, started now
    // when none is kept. Raises as DecodePool's constructor does, keeping
    // none then.
    DecodePool& Bzip2(unsigned workers);
    // The pool of `workers` threads (more than one) decoding `form` with
    // decoders `make` makes, whose jobs hand over up to `chunksPerJob` chunks, empty,
    // started now when none is kept for `form`. Raises as OrderedPool's
    // constructor does, keeping none then.
    OrderedPool& Ordered(CompressionFormat form, unsigned workers, OrderedPool::MakeDecoder make,
                         std::size_t chunksPerJob);
    // Ends every kept worker and frees its buffers: before an expansion on
    // the run's thread alone that may need that memory.
    void Drop();

private:
    std::unique_ptr<DecodePool> m_bzip2;
    unsigned m_bzip2Workers = 0; // the count asked for; fewer may have started
    std::unique_ptr<OrderedPool> m_ordered;
    CompressionFormat m_orderedForm = CompressionFormat::none;
    unsigned m_orderedWorkers = 0;
};
