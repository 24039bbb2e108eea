// SPDX-License-Identifier: MIT
#include "engine/expansion_workers.h"

ExpansionWorkers::ExpansionWorkers() = default;

ExpansionWorkers::~ExpansionWorkers() = default;

DecodePool& ExpansionWorkers::Bzip2(unsigned workers) {
    if (m_bzip2 && m_bzip2Workers == workers)
        return *m_bzip2;
    Drop();
    m_bzip2 = std::make_unique<DecodePool>(workers);
    m_bzip2Workers = workers;
    return *m_bzip2;
}

void ExpansionWorkers::Drop() {
    m_bzip2.reset();
    m_bzip2Workers = 0;
}
