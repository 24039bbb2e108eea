// SPDX-License-Identifier: MIT
#include "engine/join_report.h"

#include <utility>

namespace {

// Uses the singular only for exactly one: Counted(0, "file", "files") gives "0 files", and
// Counted(1234, "byte", "bytes") gives "1,234 bytes".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

// Lists the located offsets and counts the rest. With damaged 5 and damagedAt {10, 20, 30}, this
// gives "5 damaged messages at offsets 10, 20, 30 and 2 more, joined as they are"; with damaged 3
// it gives "10, 20 and 30".
std::string DamageText(const SourceFindings& findings) {
    const bool one = findings.damaged == 1;
    std::string text = Counted(findings.damaged, "damaged message", "damaged messages");
    text += one ? " at offset " : " at offsets ";
    const auto& at = findings.damagedAt;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (i > 0)
            text += i + 1 == at.size() && at.size() == findings.damaged ? " and " : ", ";
        text += GroupedNumber(at[i]);
    }
    if (findings.damaged > at.size())
        text += " and " + GroupedNumber(findings.damaged - at.size()) + " more";
    return text + (one ? ", joined as it is" : ", joined as they are");
}

} // namespace

// Only joined sources add to the totals, but every source is kept so its findings can still be
// reported.
void JoinReport::Add(SourceFindings findings) {
    if (findings.joined) {
        ++filesJoined;
        messages += findings.messages;
        bytes += findings.bytes;
    }
    sources.push_back(std::move(findings));
}

bool JoinReport::HasFindings() const {
    if (!RunFindingTexts(*this).empty())
        return true;
    for (const SourceFindings& source : sources)
        if (source.HasFindings())
            return true;
    return false;
}

// Puts a comma before each digit that has a multiple of three digits after it: for 1234567, commas
// go before index 1 and index 4, giving "1,234,567".
std::string GroupedNumber(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string TotalsText(const JoinReport& report) {
    return "Joined " + Counted(report.filesJoined, "file", "files") + ": " +
           Counted(report.messages, "message", "messages") + ", " +
           Counted(report.bytes, "byte", "bytes") + ".";
}

// An unjoined source gets exactly one text, telling an empty file from one with no message found.
// nameSaysGrib chooses "not joined" over "passed over". A joined source gets its texts in the
// order cut short, damage, repeats, and none when there is nothing to say.
std::vector<std::string> FindingTexts(const SourceFindings& findings) {
    if (!findings.joined) {
        if (findings.size == 0)
            return {findings.nameSaysGrib ? "not joined: the file is empty"
                                          : "passed over: the file is empty"};
        return {findings.nameSaysGrib
                    ? "not joined: no GRIB message begins in its first 64 KiB"
                    : "passed over: not a GRIB file (no GRIB message begins in its first 64 KiB)"};
    }
    std::vector<std::string> texts;
    if (findings.cutShortBytes > 0)
        texts.push_back("left out the last message, cut short: " +
                        Counted(findings.cutShortBytes, "byte", "bytes"));
    if (findings.damaged > 0)
        texts.push_back(DamageText(findings));
    if (findings.repeated > 0)
        texts.push_back(Counted(findings.repeated, "repeated message", "repeated messages") +
                        ", joined all the same");
    return texts;
}

// Lines come in this order: totals, then run-wide findings, then each source with findings. A
// source's texts go on one line joined by "; " unless lineEachFinding is set, and sources with no
// texts are skipped.
std::vector<std::string> ReportLines(const JoinReport& report, bool lineEachFinding) {
    std::vector<std::string> lines{TotalsText(report)};
    for (std::string& text : RunFindingTexts(report))
        lines.push_back(std::move(text));
    for (const SourceFindings& source : report.sources) {
        const std::vector<std::string> texts = FindingTexts(source);
        if (texts.empty())
            continue;
        if (lineEachFinding) {
            for (const std::string& text : texts)
                lines.push_back(source.source.str() + ": " + text);
            continue;
        }
        std::string line = source.source.str() + ": ";
        for (std::size_t i = 0; i < texts.size(); ++i)
            line += (i > 0 ? "; " : "") + texts[i];
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> RunFindingTexts(const JoinReport& report) {
    std::vector<std::string> texts;
    // messagesRemembered holds a count only once some fingerprints were left out.
    if (report.messagesRemembered)
        texts.push_back("Too many messages to look for every repeat: repeats of the messages after "
                        "the first " +
                        GroupedNumber(*report.messagesRemembered) + " were not looked for.");
    return texts;
}
