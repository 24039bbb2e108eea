// SPDX-License-Identifier: MIT
#include "engine/combine.h"

#include "engine/append.h"
#include "engine/compressed_expander.h"
#include "engine/destination.h"
#include "engine/grib_names.h"
#include "platform/core/message_box.h"
#include "platform/core/system_calls.h"

#include <sys/stat.h>

namespace {

void ShowExpandFailure(const CString& source) {
    CString message;
    message.Format("Could not expand compressed GRIB file %s.", source.GetString());
    AfxMessageBox(message, MB_OK, 0);
}

// The bytes the run will read from `source`: a compressed source is read
// whole by its expansion, a plain one only when its name says GRIB. Anything
// that is not a regular file counts for nothing; the run reports it later.
std::uint64_t BytesToRead(const CString& source) {
    if (!IsCompressedName(source) && !IsGribName(source))
        return 0;
    struct stat info {};
    if (Sys().stat(source.GetString(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// Passes an append's stop checks on, but not its byte counts: an expanded
// copy's bytes were counted, by their compressed size, as it was expanded.
class StopChecksOnly : public RunObserver {
public:
    explicit StopChecksOnly(RunObserver& observer) : m_observer(observer) {}
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return m_observer.StopRequested(); }

private:
    RunObserver& m_observer;
};

void JoinSources(const CStringArray& sources, const CString& destination, RunObserver* observer) {
    CCompressedExpander expander;
    expander.SetObserver(observer);
    for (std::size_t i = 0; i < sources.GetSize(); ++i) {
        const CString& source = sources[i];
        ReportProgress(observer, 0);
        if (!IsCompressedName(source)) {
            if (observer)
                observer->StepStarted(i, source, RunObserver::Step::appending);
            Append(source, destination, observer);
            continue;
        }
        // Each compressed source is expanded just before its own append.
        if (observer)
            observer->StepStarted(i, source, RunObserver::Step::expanding);
        const CString expanded = ExpandedPathFor(source);
        if (expander.Expand(source, expanded) != 1) {
            ShowExpandFailure(source);
            continue;
        }
        if (observer) {
            observer->StepStarted(i, source, RunObserver::Step::appending);
            StopChecksOnly stopChecks(*observer);
            Append(expanded, destination, &stopChecks);
        } else {
            Append(expanded, destination);
        }
    }
}

} // namespace

void Combine(const CStringArray& sources, const CString& destination, RunObserver* observer) {
    RefuseDestinationAmongSources(sources, destination);
    DeleteDestination(destination);
    if (observer) {
        std::uint64_t total = 0;
        for (const CString& source : sources)
            total += BytesToRead(source);
        observer->RunStarted(sources.GetSize(), total);
    }
    try {
        JoinSources(sources, destination, observer);
    } catch (const CRunStopped&) {
        // The old destination was deleted before the first source, so whatever
        // stands at its path now is this run's unfinished work.
        Sys().unlink(destination.GetString());
        throw;
    }
}
