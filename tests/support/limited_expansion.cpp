// SPDX-License-Identifier: MIT
// Expands a compressed source in a process of its own whose address space is
// limited, as `ulimit -v` limits a program: a fresh process, so that what the
// expansion can get depends on the limit alone and not on what a test program
// mapped before.
//
//   limited-expansion BUDGET WORKERS SOURCE TARGET
//
// BUDGET is the bytes of address space the process may map beyond what it
// has mapped when it begins. Exit status 0 when the source expanded, 1 when the
// expansion failed, 2 when it raised std::bad_alloc, 3 on bad usage or when
// the limit cannot be set.
#include "engine/bz2_expander.h"

#include <cstdlib>
#include <fstream>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::size_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 3;
    CBz2Expander expander;
    expander.SetWorkerCount(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    CString source(argv[3]), target(argv[4]);
    const std::size_t limit = MappedBytes() + std::strtoull(argv[1], nullptr, 10);
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return 3;
    try {
        return expander.Expand(std::move(source), std::move(target)) == 1 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}
