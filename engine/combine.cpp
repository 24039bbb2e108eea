// SPDX-License-Identifier: MIT
#include "engine/combine.h"

#include "engine/append.h"
#include "engine/compressed_expander.h"
#include "engine/destination.h"
#include "engine/run_guards.h"
#include "platform/core/message_box.h"

#include <utility>

namespace {

void ShowExpandFailure(const CString& source) {
    CString message;
    message.Format("Could not expand compressed GRIB file %s.", source.GetString());
    AfxMessageBox(message, MB_OK, 0);
}

// Passes an expanded copy's append on to the observer: its stop checks, and
// its bytes as a copy's, not as bytes of the total: they were counted, by
// their compressed size, as the copy was expanded.
class CopyAppendObserver : public RunObserver {
public:
    explicit CopyAppendObserver(RunObserver& observer) : m_observer(observer) {}
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t bytes) override { m_observer.CopyBytesAppended(bytes); }
    bool StopRequested() override { return m_observer.StopRequested(); }

private:
    RunObserver& m_observer;
};

// Appends what the append of `source` reads (the source itself or its
// expanded copy) and, when it could be read, adds what it held to the report
// under the source's name.
void AppendSource(std::size_t number, const Source& source, DestinationFile& destination,
                  RunObserver* observer, MessageFingerprints& fingerprints, JoinReport& report) {
    SourceFindings findings;
    findings.source = source.picked;
    findings.number = number;
    findings.nameSaysGrib = source.nameSaysGrib;
    if (Append(source.appended, destination, observer, &findings, &fingerprints))
        report.Add(std::move(findings));
}

void JoinSources(const std::vector<Source>& sources, DestinationFile& destination,
                 RunObserver* observer, JoinReport& report) {
    CCompressedExpander expander;
    expander.SetObserver(observer);
    MessageFingerprints fingerprints;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        ReportProgress(observer, 0);
        if (!source.Compressed()) {
            if (observer)
                observer->StepStarted(i, source.picked, RunObserver::Step::appending);
            AppendSource(i, source, destination, observer, fingerprints, report);
            continue;
        }
        // Each compressed source is expanded just before its own append.
        if (observer)
            observer->StepStarted(i, source.picked, RunObserver::Step::expanding);
        if (expander.Expand(source.form, source.picked, source.appended) != 1) {
            ShowExpandFailure(source.picked);
            continue;
        }
        if (observer) {
            observer->StepStarted(i, source.picked, RunObserver::Step::appending);
            CopyAppendObserver copyObserver(*observer);
            AppendSource(i, source, destination, &copyObserver, fingerprints, report);
        } else {
            AppendSource(i, source, destination, nullptr, fingerprints, report);
        }
    }
    if (fingerprints.Full())
        report.messagesRemembered = fingerprints.LookedUpBeforeFull();
}

// The bytes the run will read: a compressed source is read whole by its
// expansion, a plain one by its append (or counted as read where the append
// passes it over). Anything that is not a regular file counts for nothing;
// the run reports it when it comes to it.
void TellWorkAhead(const std::vector<Source>& sources, RunObserver& observer) {
    std::uint64_t compressed = 0;
    std::uint64_t plain = 0;
    for (const Source& source : sources)
        (source.Compressed() ? compressed : plain) += source.size;
    observer.WorkAhead(compressed, plain);
    observer.RunStarted(sources.size(), compressed + plain);
}

} // namespace

void Combine(const CStringArray& paths, const CString& destination, RunObserver* observer,
             JoinReport* report) {
    Combine(DecideSources(paths), destination, observer, report);
}

void Combine(const std::vector<Source>& sources, const CString& destination, RunObserver* observer,
             JoinReport* report) {
    RefuseDestinationAmongSources(sources, destination);
    RefuseCopiesOverSources(sources);
    DestinationFile output(destination);
    if (observer)
        TellWorkAhead(sources, *observer);
    // A stop, a file error or a lack of memory leaves the old destination as
    // it was: the new one takes its place only here, complete.
    JoinReport findings;
    JoinSources(sources, output, observer, findings);
    output.Commit();
    if (report)
        *report = std::move(findings);
}
