// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_observer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// Estimates how long a combine run has left from how fast each kind of its
// work has gone in this run so far: expanding, measured in compressed bytes
// read, and appending, in bytes appended. The plain size of a compressed
// source still to expand is taken from the ratio its predecessors (and its
// own expansion so far) showed.
//
// Also follows the share of the run's work done, for the progress bar. The
// work is counted in bytes: a plain source by its size, a compressed one by
// its compressed size (read as it expands) and then by its copy's size
// (appended), the copy's size taken from the ratio until it is written. The
// share never goes back, nor stands still while bytes are done: each piece of
// work done takes its part of what the bar has left, as it is of the work
// then known to remain.
//
// Every call takes `now`, the run's working time: the time it has run
// without the time it waited for the answer to a message box.
class TimeLeftEstimate {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Nothing is said before the run has worked this long, nor on a rate
    // measured over less than kShortestMeasure.
    static constexpr std::chrono::seconds kEarliest{2};
    static constexpr std::chrono::milliseconds kShortestMeasure{250};

    void WorkAhead(std::uint64_t compressedBytes, std::uint64_t plainBytes);
    // Source `index` (from 0) enters `step`. An expansion that is not followed
    // by the append of the same source failed: its copy is not appended.
    void StepStarted(Duration now, std::size_t index, RunObserver::Step step);
    // Bytes of the total read by the step under way: compressed bytes while
    // expanding, a plain source's bytes while appending.
    void BytesRead(Duration now, std::uint64_t bytes);
    void BytesExpanded(Duration now, std::uint64_t bytes);
    void CopyBytesAppended(Duration now, std::uint64_t bytes);

    // Until an append has been measured, a copy is taken to be appended this
    // many times as fast as the expansions wrote their copies: an append
    // does an expansion's writing without its decoding.
    static constexpr double kCopyAppendSpeedup = 4;

    // The time left, or nothing while it cannot be told: too early, or some
    // of the work ahead is of a kind not yet measured in this run (a copy's
    // append is taken from its expansion, as above).
    std::optional<Duration> Left(Duration now) const;

    // The share of the run's work done, from 0 to 1.
    double DoneShare() const { return m_doneShare; }

private:
    // Gives the time since the last call to the step under way.
    void Advance(Duration now);
    // The copies' bytes still to append: those written, and the rest of the
    // sources to expand by the ratio seen.
    double CopiesToAppend() const;
    // `bytes` more of the work were done.
    void Done(std::uint64_t bytes);

    std::uint64_t m_compressedAhead = 0;
    std::uint64_t m_plainAhead = 0;
    std::uint64_t m_compressedRead = 0;
    std::uint64_t m_plainAppended = 0;
    std::uint64_t m_expanded = 0;
    std::uint64_t m_copiesLost = 0;   // written by expansions that failed
    std::uint64_t m_stepExpanded = 0; // written by the expansion under way
    std::uint64_t m_copiesAppended = 0;
    Duration m_expanding{};
    Duration m_appending{};
    Duration m_mark{};
    std::optional<RunObserver::Step> m_step;
    std::size_t m_index = 0;
    double m_doneShare = 0;
};
