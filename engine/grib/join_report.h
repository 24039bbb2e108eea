// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a combine run found in its sources beyond the outcomes it told, gathered
// per source, with the totals of what it joined. Built on the run's thread and
// handed to whoever ran it when the run has returned. The findings only: the
// front end puts them into words (ui/texts/report_texts.h).

// What one source held.
struct SourceFindings {
    // How many damaged messages are located by their offset; the rest are
    // only counted, so a hostile file cannot make the report grow without end.
    static constexpr std::size_t kLocatedDamage = 10;

    CString source;                  // the source as it was picked
    std::size_t number = 0;          // its place in the run's list of sources, from 0
    bool nameSaysGrib = false;       // its name contains ".grb" or ".grib"
    bool joined = false;             // it held GRIB and was joined, perhaps in part
    std::uint64_t size = 0;          // the bytes of the file read (expanded: the copy)
    std::uint64_t messages = 0;      // complete messages joined
    std::uint64_t bytes = 0;         // bytes joined
    std::uint64_t cutShortBytes = 0; // left out at its end: the last message, cut short
    // It ended before the size it had when opened: it changed while it was
    // read. cutShortBytes then counts what was left out of that size: the
    // message its end cut, and the bytes it lost.
    bool changed = false;
    std::uint64_t damaged = 0;            // damaged messages, joined as they are
    std::vector<std::uint64_t> damagedAt; // where the first kLocatedDamage of them begin
    std::uint64_t repeated = 0;           // messages the same as one joined before in the run
    // Where the first copies of the repeated messages lie: the earliest source
    // that holds one (by number; none when the run could not keep it), and how
    // many sources hold them.
    std::optional<std::size_t> firstCopySource;
    std::size_t firstCopySources = 0;
    CString firstCopyIn; // the earliest one's name, filled in by JoinReport::Add

    // Whether anything of this source was joined.
    bool GaveSomething() const { return joined && bytes > 0; }
    bool HasFindings() const {
        return !joined || changed || cutShortBytes > 0 || damaged > 0 || repeated > 0;
    }
};

// One run's findings: a source appears once its file was read; one that could
// not be opened or expanded was told as its outcome and is left out.
struct JoinReport {
    std::vector<SourceFindings> sources;
    std::uint64_t filesJoined = 0; // the sources of which something was joined
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
    // Set when the run held more messages than its fingerprints can: how
    // many of its first messages were remembered, so that their repeats were
    // recognised (MessageFingerprints).
    std::optional<std::uint64_t> messagesRemembered;

    // Adds a source's findings to the report and its totals, naming the
    // source that holds the first copies of its repeated messages.
    void Add(SourceFindings findings);
    // True when some source, or the run, has anything to tell.
    bool HasFindings() const;
};
