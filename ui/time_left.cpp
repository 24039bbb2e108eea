// SPDX-License-Identifier: MIT
#include "ui/time_left.h"

#include <algorithm>

namespace {

using Seconds = std::chrono::duration<double>;

// Bytes per second over `time`, or nothing when too little was measured.
std::optional<double> Rate(std::uint64_t bytes, TimeLeftEstimate::Duration time) {
    if (bytes == 0 || time < TimeLeftEstimate::kShortestMeasure)
        return std::nullopt;
    return static_cast<double>(bytes) / Seconds(time).count();
}

std::uint64_t Remaining(std::uint64_t ahead, std::uint64_t done) {
    return ahead > done ? ahead - done : 0;
}

} // namespace

void TimeLeftEstimate::WorkAhead(std::uint64_t compressedBytes, std::uint64_t plainBytes) {
    m_compressedAhead = compressedBytes;
    m_plainAhead = plainBytes;
}

void TimeLeftEstimate::Advance(Duration now) {
    const Duration spent = std::max(now - m_mark, Duration::zero());
    m_mark = std::max(now, m_mark);
    if (m_step == RunObserver::Step::expanding)
        m_expanding += spent;
    else if (m_step == RunObserver::Step::appending)
        m_appending += spent;
}

void TimeLeftEstimate::StepStarted(Duration now, RunObserver::Step step) {
    Advance(now);
    m_step = step;
}

void TimeLeftEstimate::BytesRead(Duration now, std::uint64_t bytes) {
    Advance(now);
    (m_step == RunObserver::Step::expanding ? m_compressedRead : m_plainAppended) += bytes;
}

void TimeLeftEstimate::BytesExpanded(Duration now, std::uint64_t bytes) {
    Advance(now);
    m_expanded += bytes;
}

void TimeLeftEstimate::CopyBytesAppended(Duration now, std::uint64_t bytes) {
    Advance(now);
    m_copiesAppended += bytes;
}

std::optional<TimeLeftEstimate::Duration> TimeLeftEstimate::Left(Duration now) const {
    if (now < kEarliest)
        return std::nullopt;
    // The step under way has worked until now, though it has not said so.
    TimeLeftEstimate current = *this;
    current.Advance(now);

    double seconds = 0;
    const std::uint64_t toExpand = Remaining(m_compressedAhead, m_compressedRead);
    const std::optional<double> expandRate = Rate(m_compressedRead, current.m_expanding);
    if (toExpand > 0) {
        if (!expandRate)
            return std::nullopt;
        seconds += static_cast<double>(toExpand) / *expandRate;
    }

    // The copies' plain size: what was written, and the rest by the ratio.
    const double ratio =
        m_compressedRead == 0 ? 0 : static_cast<double>(m_expanded) / m_compressedRead;
    const double copiesAhead = static_cast<double>(m_expanded) + ratio * toExpand;
    const double copiesToAppend = std::max(0.0, copiesAhead - m_copiesAppended);
    const std::uint64_t plainToAppend = Remaining(m_plainAhead, m_plainAppended);
    const std::optional<double> appendRate =
        Rate(m_plainAppended + m_copiesAppended, current.m_appending);
    if (appendRate)
        seconds += (static_cast<double>(plainToAppend) + copiesToAppend) / *appendRate;
    else if (plainToAppend > 0)
        return std::nullopt;
    return std::chrono::duration_cast<Duration>(Seconds(seconds));
}
