// SPDX-License-Identifier: MIT
// A headless front end for the combine engine, used by the benchmark.
//
//   gribjoin-bench-driver DESTINATION SOURCE...
//       runs Combine: the joined sources replace the destination.
//   gribjoin-bench-driver --append DESTINATION SOURCE...
//       runs only the append step, Append(source, destination) for each
//       source in turn, so the sources land after what the destination holds.
//   gribjoin-bench-driver --expand WORKERS TARGET SOURCE
//       runs only the expansion of the compressed SOURCE (bzip2, gzip, xz or
//       zstd, decided as Combine decides it: DecideSource) into TARGET, on
//       WORKERS threads (0: one per core the process may use), exit status 1
//       when it failed.
//
// What the run tells (a source that could not be opened or expanded, a
// refused run), in the words the dialog shows in its message boxes
// (ui/texts/user_texts.h), is written to standard error.
// When the run found anything to tell (a source not joined or changed while
// it was read, a last message cut short, damaged or repeated messages), its
// report goes to standard output, in the report window's words
// (ui/texts/report_texts.h): the totals, then one line a finding, each
// naming its source.
//
// The exit status is 0 when the run showed no message, raised nothing and
// found nothing to tell; 1 when it showed a message; 2 when it raised an
// exception; 3 when it ended normally, showed no message, and its report
// tells of something; 64 on bad usage.
// SIGTERM, SIGHUP and SIGINT stop the run as a Cancel does (what it had begun
// is dropped, the old destination kept), and then end the driver by that
// signal.

#include "engine/expansion/compressed_expander.h"
#include "engine/run/append.h"
#include "engine/run/combine.h"
#include "engine/run/source.h"
#include "platform/core/cstring.h"
#include "platform/core/cstring_array.h"
#include "platform/core/exception_report.h"
#include "platform/core/message_box.h"
#include "platform/core/termination.h"
#include "ui/texts/report_texts.h"
#include "ui/texts/user_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace {

constexpr int kExitMessage = 1;
constexpr int kExitException = 2;
constexpr int kExitFindings = 3;
constexpr int kExitUsage = 64;

// Shows what the run tells in message boxes, which the driver writes to
// standard error, and stops the run when a termination signal arrived.
class TerminationObserver : public MessageBoxObserver {
public:
    bool StopRequested() override { return TerminationRequested(); }
};

TerminationObserver g_termination;

// The driver's own lines (its usage, "gribjoin-bench-driver: ...") stay here:
// they are for whoever runs the benchmark, not the program's users.
int Usage() {
    std::fprintf(stderr, "usage: gribjoin-bench-driver [--append] DESTINATION SOURCE...\n"
                         "       gribjoin-bench-driver --expand WORKERS TARGET SOURCE\n");
    return kExitUsage;
}

// Append alone for each source, its findings gathered as a run gathers them.
void AppendEach(const CStringArray& sources, const CString& destination, JoinReport& report) {
    MessageFingerprints fingerprints;
    for (std::size_t i = 0; i < sources.GetSize(); ++i) {
        const Source source = DecideSource(sources[i]);
        SourceFindings findings;
        findings.source = source.picked;
        findings.number = i;
        findings.nameSaysGrib = source.nameSaysGrib;
        // The picked file itself, compressed or not: only the append is run.
        const AppendResult result =
            Append(source.picked, destination, &g_termination, &findings, &fingerprints);
        if (result == AppendResult::appended)
            report.Add(std::move(findings));
        g_termination.SourceDone(OutcomeOf(result, source.picked, source.picked, destination));
    }
    if (fingerprints.Full())
        report.messagesRemembered = fingerprints.LookedUpBeforeFull();
}

int ExpandOnly(const char* workers, const char* target, const char* source) {
    CCompressedExpander expander;
    expander.SetObserver(&g_termination);
    expander.SetWorkerCount(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));
    try {
        const Source decided = DecideSource(source);
        return expander.Expand(decided.form, decided.picked, target) == 1 ? 0 : kExitMessage;
    } catch (...) {
        ReportException(std::current_exception());
        return kExitException;
    }
}

int Run(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--expand") == 0)
        return argc == 5 ? ExpandOnly(argv[2], argv[3], argv[4]) : Usage();
    int next = 1;
    bool appendOnly = false;
    if (next < argc && std::strcmp(argv[next], "--append") == 0) {
        appendOnly = true;
        ++next;
    }
    if (argc - next < 2)
        return Usage();

    const CString destination(argv[next++]);
    CStringArray sources;
    for (; next < argc; ++next)
        sources.Add(CString(argv[next]));

    int messages = 0;
    SetMessageBoxHandler([&messages](const CString& text, unsigned /*type*/) {
        ++messages;
        std::fprintf(stderr, "gribjoin-bench-driver: message: %s\n", text.GetString());
        return static_cast<int>(IDOK);
    });

    JoinReport report;
    try {
        if (appendOnly)
            AppendEach(sources, destination, report);
        else
            Combine(sources, destination, &g_termination, &report);
    } catch (const CRunStopped&) {
        std::fprintf(stderr, "gribjoin-bench-driver: the run was stopped\n");
        return kExitException;
    } catch (...) {
        ReportException(std::current_exception());
        std::fprintf(stderr, "gribjoin-bench-driver: the run ended with an exception\n");
        return kExitException;
    }
    if (report.HasFindings())
        for (const std::string& line : ReportLines(report, true))
            std::printf("%s\n", line.c_str());
    if (messages > 0)
        return kExitMessage;
    return report.HasFindings() ? kExitFindings : 0;
}

} // namespace

int main(int argc, char** argv) {
    CatchTerminationSignals();
    const int status = Run(argc, argv);
    if (TerminationRequested())
        EndProcessForTermination();
    return status;
}
