// SPDX-License-Identifier: MIT
#include "engine/expansion/expander_settings.h"

#include "platform/core/system_calls.h"

#include <algorithm>
#include <sched.h>

namespace {

constexpr unsigned kMostWorkers = 64;

// The cores this process may run on; one when the system does not say, so
// that the expansion runs on the run's thread alone.
unsigned UsableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (Sys().sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&cores), 1));
}

} // namespace

unsigned ExpanderSettings::Workers() const {
    return std::min(m_workers != 0 ? m_workers : UsableCores(), kMostWorkers);
}
