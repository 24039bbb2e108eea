// SPDX-License-Identifier: MIT
#include "engine/expansion_workers.h"

#include <utility>

ExpansionWorkers::ExpansionWorkers() = default;

ExpansionWorkers::~ExpansionWorkers() = default;

DecodePool& ExpansionWorkers::Bzip2(unsigned workers) {
    // A kept pool is reused only for the same count of workers.
    if (m_bzip2 && m_bzip2Workers == workers)
        return *m_bzip2;
    // Dropping first leaves one set of threads alive at a time; should the constructor raise,
    // nothing is kept and the count stays 0.
    Drop();
    m_bzip2 = std::make_unique<DecodePool>(workers);
    m_bzip2Workers = workers;
    return *m_bzip2;
}

OrderedPool& ExpansionWorkers::Ordered(CompressionFormat form, unsigned workers,
                                       OrderedPool::MakeDecoder make, std::size_t chunksPerJob) {
    // Only form and count decide reuse; `make` and `chunksPerJob` matter only when a new pool
    // starts.
    if (m_ordered && m_orderedForm == form && m_orderedWorkers == workers)
        return *m_ordered;
    Drop();
    m_ordered = std::make_unique<OrderedPool>(workers, make, chunksPerJob);
    m_orderedForm = form;
    m_orderedWorkers = workers;
    return *m_ordered;
}

void ExpansionWorkers::Drop() {
    m_bzip2.reset();
    m_bzip2Workers = 0;
    m_ordered.reset();
    m_orderedForm = CompressionFormat::none;
    m_orderedWorkers = 0;
}
