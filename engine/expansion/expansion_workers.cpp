// SPDX-License-Identifier: MIT
#include "engine/expansion/expansion_workers.h"

#include <system_error>

ExpansionWorkers::ExpansionWorkers() = default;

ExpansionWorkers::~ExpansionWorkers() = default;

OrderedPool& ExpansionWorkers::Pool(CompressionFormat form, unsigned workers,
                                    OrderedPool::MakeDecoder make, OrderedPool::Shape shape) {
    // The kept pool is reused only when both the form and the worker count match; `make` and
    // `shape` are not compared, so a later call for the same form and count gets the pool built
    // with the earlier ones.
    if (m_pool && m_form == form && m_workers == workers)
        return *m_pool;
    // Drop runs before the new pool is built, so if OrderedPool's constructor throws, no pool is
    // kept and the form reads as none.
    Drop();
    m_pool = std::make_unique<OrderedPool>(workers, make, shape);
    m_form = form;
    m_workers = workers;
    return *m_pool;
}

OrderedPool* ExpansionWorkers::Started(CompressionFormat form, unsigned workers,
                                       OrderedPool::MakeDecoder make, OrderedPool::Shape shape) {
    try {
        return &Pool(form, workers, make, shape);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

void ExpansionWorkers::Drop() {
    m_pool.reset();
    m_form = CompressionFormat::none;
    m_workers = 0;
}
