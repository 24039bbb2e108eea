// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run_observer.h"

#include <chrono>
#include <cstdint>
#include <optional>

// Estimates how long a combine run has left from how fast each kind of its
// work has gone in this run so far: expanding, measured in compressed bytes
// read, and appending, in bytes appended. The plain size of a compressed
// source still to expand is taken from the ratio its predecessors (and its
// own expansion so far) showed.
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
    void StepStarted(Duration now, RunObserver::Step step);
    // Bytes of the total read by the step under way: compressed bytes while
    // expanding, a plain source's bytes while appending.
    void BytesRead(Duration now, std::uint64_t bytes);
    void BytesExpanded(Duration now, std::uint64_t bytes);
    void CopyBytesAppended(Duration now, std::uint64_t bytes);

    // The time left, or nothing while it cannot be told: too early, or some
    // of the work ahead is of a kind not yet measured in this run. Appending
    // an expanded copy is much faster than expanding it; until an append has
    // been measured, it is counted as taking no time.
    std::optional<Duration> Left(Duration now) const;

private:
    // Gives the time since the last call to the step under way.
    void Advance(Duration now);

    std::uint64_t m_compressedAhead = 0;
    std::uint64_t m_plainAhead = 0;
    std::uint64_t m_compressedRead = 0;
    std::uint64_t m_plainAppended = 0;
    std::uint64_t m_expanded = 0;
    std::uint64_t m_copiesAppended = 0;
    Duration m_expanding{};
    Duration m_appending{};
    Duration m_mark{};
    std::optional<RunObserver::Step> m_step;
};
