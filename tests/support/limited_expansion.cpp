// SPDX-License-Identifier: MIT
// Expands a compressed source, or makes a whole combine run, in a process of
// its own whose address space is limited, as `ulimit -v` limits a program: a
// fresh process, so that what the work can get depends on the limit alone
// and not on what a test program mapped before.
//
//   limited-expansion BUDGET WORKERS SOURCE TARGET
//   limited-expansion BUDGET run DESTINATION SOURCE...
//
// BUDGET is the bytes of address space the process may map beyond what it
// has mapped when it begins. The expander picks its decoder by the source's
// name. Exit status 0 when the source expanded (the run ended without a
// message box), 1 when the expansion failed (a message box was shown), 2 when
// std::bad_alloc was raised (the run ended with an exception), 3 on bad usage
// or when the limit cannot be set. A run writes its report to standard
// output, a line a finding, and its message boxes to standard error.
#include "engine/expansion/compressed_expander.h"
#include "engine/run/combine.h"
#include "platform/core/message_box.h"
#include "ui/texts/report_texts.h"
#include "ui/texts/user_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

bool Limit(const char* budget) {
    const std::size_t limit = MappedBytes() + std::strtoull(budget, nullptr, 10);
    const rlimit space{limit, limit};
    return setrlimit(RLIMIT_AS, &space) == 0;
}

int Expand(char** argv) {
    CCompressedExpander expander;
    expander.SetWorkerCount(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    CString source(argv[3]), target(argv[4]);
    if (!Limit(argv[1]))
        return 3;
    try {
        return expander.Expand(std::move(source), std::move(target)) == 1 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int Run(int argc, char** argv) {
    const CString destination(argv[3]);
    CStringArray sources;
    for (int i = 4; i < argc; ++i)
        sources.Add(CString(argv[i]));
    bool messages = false;
    SetMessageBoxHandler([&messages](const CString& text, unsigned) {
        messages = true;
        std::fprintf(stderr, "%s\n", text.GetString());
        return static_cast<int>(IDOK);
    });
    JoinReport report;
    if (!Limit(argv[1]))
        return 3;
    try {
        MessageBoxObserver shown;
        Combine(sources, destination, &shown, &report);
    } catch (...) {
        return 2;
    }
    for (const std::string& line : ReportLines(report, true))
        std::printf("%s\n", line.c_str());
    return messages ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[2], "run") == 0)
        return Run(argc, argv);
    return argc == 5 ? Expand(argv) : 3;
}
