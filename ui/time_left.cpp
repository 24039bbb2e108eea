// SPDX-License-Identifier: MIT
#include "ui/time_left.h"

#include <algorithm>

namespace {

using Seconds = std::chrono::duration<double>;

// Bytes per second over `time`, or nothing when too little was measured.
std::optional<double> Rate(std::uint64_t bytes, TimeLeftEstimate::Duration time) {
    // No rate is given for zero bytes or for under 250 ms measured, so Left never divides by zero
    // or trusts a short burst.
    if (bytes == 0 || time < TimeLeftEstimate::kShortestMeasure)
        return std::nullopt;
    return static_cast<double>(bytes) / Seconds(time).count();
}

std::uint64_t Remaining(std::uint64_t ahead, std::uint64_t done) {
    // Clamps at zero, so more bytes done than announced never wraps the unsigned subtraction.
    return ahead > done ? ahead - done : 0;
}

} // namespace

void TimeLeftEstimate::WorkAhead(std::uint64_t compressedBytes, std::uint64_t plainBytes) {
    m_compressedAhead = compressedBytes;
    m_plainAhead = plainBytes;
}

void TimeLeftEstimate::Advance(Duration now) {
    // Time running backwards adds nothing and the mark never moves back. Before the first
    // StepStarted, m_step is empty and the time goes to no step.
    const Duration spent = std::max(now - m_mark, Duration::zero());
    m_mark = std::max(now, m_mark);
    if (m_step == RunObserver::Step::expanding)
        m_expanding += spent;
    else if (m_step == RunObserver::Step::appending)
        m_appending += spent;
}

void TimeLeftEstimate::StepStarted(Duration now, std::size_t index, RunObserver::Step step) {
    Advance(now);
    // An expansion counts as failed unless the append of the same index follows it. E.g. source 2
    // expanded 500 bytes, then source 3 starts expanding: m_copiesLost grows by 500.
    const bool copyAppended = step == RunObserver::Step::appending && index == m_index;
    if (m_step == RunObserver::Step::expanding && !copyAppended)
        m_copiesLost += m_stepExpanded;
    m_stepExpanded = 0;
    m_step = step;
    m_index = index;
}

void TimeLeftEstimate::BytesRead(Duration now, std::uint64_t bytes) {
    Advance(now);
    (m_step == RunObserver::Step::expanding ? m_compressedRead : m_plainAppended) += bytes;
    // Expanded bytes never call Done; only bytes read and copy bytes appended move the bar.
    Done(bytes);
}

void TimeLeftEstimate::BytesExpanded(Duration now, std::uint64_t bytes) {
    Advance(now);
    m_expanded += bytes;
    m_stepExpanded += bytes;
}

void TimeLeftEstimate::CopyBytesAppended(Duration now, std::uint64_t bytes) {
    Advance(now);
    m_copiesAppended += bytes;
    Done(bytes);
}

double TimeLeftEstimate::CopiesToAppend() const {
    const std::uint64_t toExpand = Remaining(m_compressedAhead, m_compressedRead);
    const double ratio =
        m_compressedRead == 0 ? 0 : static_cast<double>(m_expanded) / m_compressedRead;
    const double copies = static_cast<double>(Remaining(m_expanded, m_copiesLost)) +
                          ratio * static_cast<double>(toExpand);
    return std::max(0.0, copies - static_cast<double>(m_copiesAppended));
}

// The bytes just done are this part of what remained before them: the bar
// moves on by that part of what it had left.
void TimeLeftEstimate::Done(std::uint64_t bytes) {
    const double remaining = static_cast<double>(Remaining(m_compressedAhead, m_compressedRead) +
                                                 Remaining(m_plainAhead, m_plainAppended)) +
                             CopiesToAppend();
    // Example: share 0.5, 100 bytes done with 300 remaining, so before is 400 and the share grows
    // by 0.5 × 100 / 400 to 0.625.
    const double before = static_cast<double>(bytes) + remaining;
    // With zero bytes, before may be 0; the guard avoids dividing by it.
    if (bytes > 0)
        m_doneShare += (1 - m_doneShare) * static_cast<double>(bytes) / before;
}

std::optional<TimeLeftEstimate::Duration> TimeLeftEstimate::Left(Duration now) const {
    if (now < kEarliest)
        return std::nullopt;
    // The step under way has worked until now, though it has not said so.
    TimeLeftEstimate current = *this;
    current.Advance(now);

    double seconds = 0;
    const std::uint64_t toExpand = Remaining(m_compressedAhead, m_compressedRead);
    if (toExpand > 0) {
        const std::optional<double> expandRate = Rate(m_compressedRead, current.m_expanding);
        if (!expandRate)
            return std::nullopt;
        seconds += static_cast<double>(toExpand) / *expandRate;
    }

    const double copiesToAppend = CopiesToAppend();
    const std::uint64_t plainToAppend = Remaining(m_plainAhead, m_plainAppended);
    const std::optional<double> appendRate =
        Rate(m_plainAppended + m_copiesAppended, current.m_appending);
    // A measured append rate covers both plain sources and copies.
    if (appendRate) {
        seconds += (static_cast<double>(plainToAppend) + copiesToAppend) / *appendRate;
    } else if (plainToAppend > 0) {
        return std::nullopt;
    } else if (copiesToAppend > 0) {
        // Without a measured append, copies are timed at four times the expansions' write rate.
        const std::optional<double> writeRate = Rate(m_expanded, current.m_expanding);
        if (!writeRate)
            return std::nullopt;
        seconds += copiesToAppend / (*writeRate * kCopyAppendSpeedup);
    }
    return std::chrono::duration_cast<Duration>(Seconds(seconds));
}
