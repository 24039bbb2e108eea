// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/join_report.h"

#include <cstdint>
#include <string>
#include <vector>

// The words of a run's report, for the report window and the benchmark's
// driver alike: the engine gathers the findings (JoinReport), and they are
// put into words here only.

// "Joined 3 files: 12 messages, 1,234,567 bytes."
std::string TotalsText(const JoinReport& report);

// What was found in one source, one text a finding, without the source's
// name: "left out the last message, cut short: 7,352 bytes left out". Empty
// when there is nothing to tell.
std::vector<std::string> FindingTexts(const SourceFindings& findings);

// What the run found beyond its sources, one text a finding: "Too many
// messages to look for every repeat: ...". Empty when there is nothing to tell.
std::vector<std::string> RunFindingTexts(const JoinReport& report);

// The report for people: the totals first, then the run's own findings, then
// one line a source that has anything to tell, its path first and its
// findings joined by "; ". With `lineEachFinding`, one line a finding
// instead, each naming its source. Control characters in names are shown
// escaped ("\n", "\x1b"), so that a line never breaks within a name.
std::vector<std::string> ReportLines(const JoinReport& report, bool lineEachFinding = false);

// 1234567 as "1,234,567".
std::string GroupedNumber(std::uint64_t value);
