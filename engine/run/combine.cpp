// SPDX-License-Identifier: MIT
#include "engine/run/combine.h"

#include "engine/expansion/compressed_expander.h"
#include "engine/run/append.h"
#include "engine/run/destination.h"
#include "engine/run/run_guards.h"

#include <utility>

namespace {

// Follows a run that has no observer: tells nothing, never stops it.
class SilentObserver : public RunObserver {
public:
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return false; }
    void SourceDone(const SourceOutcome&) override {}
    void RunRefused(const RunRefusal&) override {}
};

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
    void SourceDone(const SourceOutcome& outcome) override { m_observer.SourceDone(outcome); }
    void RunRefused(const RunRefusal& refusal) override { m_observer.RunRefused(refusal); }

private:
    RunObserver& m_observer;
};

// Appends what the append of `source` reads (the source itself or its
// expanded copy) and, when it could be read, adds what it held to the report
// under the source's name. Returns how the source's turn ended.
SourceOutcome AppendSource(std::size_t number, const Source& source, DestinationFile& destination,
                           RunObserver& observer, MessageFingerprints& fingerprints,
                           JoinReport& report) {
    SourceFindings findings;
    findings.source = source.picked;
    findings.number = number;
    findings.nameSaysGrib = source.nameSaysGrib;
    const AppendResult result =
        Append(source.appended, destination, &observer, &findings, &fingerprints);
    if (result == AppendResult::appended)
        report.Add(std::move(findings));
    return OutcomeOf(result, source.appended, source.picked, destination.Path());
}

// Expands, when it is compressed, and appends source `index`.
SourceOutcome JoinSource(std::size_t index, const Source& source, CCompressedExpander& expander,
                         DestinationFile& destination, RunObserver& observer,
                         MessageFingerprints& fingerprints, JoinReport& report) {
    if (!source.Compressed()) {
        observer.StepStarted(index, source.picked, RunObserver::Step::appending);
        return AppendSource(index, source, destination, observer, fingerprints, report);
    }
    // Each compressed source is expanded just before its own append.
    observer.StepStarted(index, source.picked, RunObserver::Step::expanding);
    if (expander.Expand(source.form, source.picked, source.appended) != 1)
        return {SourceOutcome::Kind::notExpanded, source.picked};
    observer.StepStarted(index, source.picked, RunObserver::Step::appending);
    CopyAppendObserver copyObserver(observer);
    return AppendSource(index, source, destination, copyObserver, fingerprints, report);
}

void JoinSources(const std::vector<Source>& sources, DestinationFile& destination,
                 RunObserver& observer, JoinReport& report) {
    CCompressedExpander expander;
    expander.SetObserver(&observer);
    MessageFingerprints fingerprints;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ReportProgress(&observer, 0);
        observer.SourceDone(
            JoinSource(i, sources[i], expander, destination, observer, fingerprints, report));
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
    SilentObserver silent;
    RunObserver& watcher = observer ? *observer : silent;
    RefuseDestinationAmongSources(sources, destination, watcher);
    RefuseCopiesOverSources(sources, watcher);
    DestinationFile output(destination, watcher);
    TellWorkAhead(sources, watcher);
    // A stop, a file error or a lack of memory leaves the old destination as
    // it was: the new one takes its place only here, complete.
    JoinReport findings;
    JoinSources(sources, output, watcher, findings);
    output.Commit();
    if (report)
        *report = std::move(findings);
}
