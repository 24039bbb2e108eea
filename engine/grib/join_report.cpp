// SPDX-License-Identifier: MIT
#include "engine/grib/join_report.h"

#include <utility>

void JoinReport::Add(SourceFindings findings) {
    // Defaults to the source's own name when no earlier source carries that number.
    if (findings.firstCopySource) {
        findings.firstCopyIn = findings.source;
        for (const SourceFindings& earlier : sources)
            if (earlier.number == *findings.firstCopySource)
                findings.firstCopyIn = earlier.source;
    }
    // Only sources that gave bytes add to the totals; the rest are still listed.
    if (findings.GaveSomething()) {
        ++filesJoined;
        messages += findings.messages;
        bytes += findings.bytes;
    }
    sources.push_back(std::move(findings));
}

bool JoinReport::HasFindings() const {
    // A run-wide limit on remembered messages is a finding even when no source has one.
    if (messagesRemembered)
        return true;
    for (const SourceFindings& source : sources)
        if (source.HasFindings())
            return true;
    return false;
}
