// SPDX-License-Identifier: MIT
#include "ui/texts/report_texts.h"

#include <filesystem>
#include <utility>

namespace {

// Uses the singular only for exactly 1: Counted(0, "file", "files") gives "0 files", and 1234
// gives "1,234 files".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// `text` with every control character written as an escape: "\n", "\r",
// "\t", "\x1b" for the other ASCII ones and DEL, "\u0085" for the C1
// controls and the line and paragraph separators in UTF-8. A name that holds
// one then stays on its line, and shows what it holds.
std::string Escaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Past the end of the text it gives 0, so a lone 0xC2 or 0xE2 as the last byte fails every
        // check below and is copied as it is.
        const auto next = [&](std::size_t ahead) {
            return i + ahead < text.size() ? static_cast<unsigned char>(text[i + ahead]) : 0;
        };
        if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // High nibble then low nibble: byte 0x1B gives 1 and 11, so "\x1b".
            escaped += {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            escaped += {'\\', 'u', '0', '0', kHexDigits[next(1) >> 4], kHexDigits[next(1) & 0xF]};
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            escaped += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            // Everything else, other multi-byte UTF-8 sequences included, is copied unchanged.
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

// How a repeat's line names the source of the first copy: by its file name
// when it lies in the same folder as the repeat's source, else by its path.
std::string PlaceName(const SourceFindings& findings) {
    // The first copy lay in this very source, so no file is named.
    if (findings.firstCopySource == findings.number)
        return "this file";
    const std::filesystem::path first(findings.firstCopyIn.str());
    // Folders are compared as path text: a first copy in /data/a.grb, for a repeat in /data/b.grb,
    // is named "a.grb"; from /other/a.grb it keeps the full path.
    if (first.parent_path() == std::filesystem::path(findings.source.str()).parent_path())
        return first.filename().string();
    return first.string();
}

std::string RepeatText(const SourceFindings& findings) {
    std::string text = Counted(findings.repeated, "repeated message", "repeated messages") +
                       ", joined all the same";
    // Without a first-copy source the text stops at "joined all the same".
    if (!findings.firstCopySource)
        return text;
    text += " (first in " + Escaped(PlaceName(findings));
    // firstCopySources of 3 adds " and 2 other files"; 1 adds nothing.
    if (findings.firstCopySources > 1)
        text += " and " + Counted(findings.firstCopySources - 1, "other file", "other files");
    return text + ")";
}

// damagedAt may hold fewer offsets than damaged; the rest are counted. Damaged 5 with offsets {10,
// 2000} gives "5 damaged messages at offsets 10, 2,000 and 3 more, joined as they are"; damaged 3
// with {1, 2, 3} gives "at offsets 1, 2 and 3".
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

// A comma goes before each digit with a multiple of three digits after it: "1234567" has 7 digits,
// so commas fall before the digits at 1 and 4, giving "1,234,567"; 0 gives "0".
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

std::vector<std::string> FindingTexts(const SourceFindings& findings) {
    // A source that was not joined gets exactly one text and nothing else; a change while reading
    // wins over empty or not-GRIB.
    if (!findings.joined && findings.changed)
        return {"not joined: changed while it was read"};
    if (!findings.joined) {
        // nameSaysGrib chooses between "not joined", for a file named as GRIB, and "passed over"
        // for any other.
        if (findings.size == 0)
            return {findings.nameSaysGrib ? "not joined: the file is empty"
                                          : "passed over: the file is empty"};
        return {findings.nameSaysGrib
                    ? "not joined: no GRIB message begins in its first 64 KiB"
                    : "passed over: not a GRIB file (no GRIB message begins in its first 64 KiB)"};
    }
    std::vector<std::string> texts;
    // A change while reading wins over a cut-short end; the left-out byte count is added to either
    // when it is above zero. The order of texts is then change or cut-short, damage, repeats.
    if (findings.changed)
        texts.push_back(findings.cutShortBytes > 0
                            ? "changed while it was read: " +
                                  Counted(findings.cutShortBytes, "byte", "bytes") + " left out"
                            : "changed while it was read");
    else if (findings.cutShortBytes > 0)
        texts.push_back("left out the last message, cut short: " +
                        Counted(findings.cutShortBytes, "byte", "bytes") + " left out");
    if (findings.damaged > 0)
        texts.push_back(DamageText(findings));
    if (findings.repeated > 0)
        texts.push_back(RepeatText(findings));
    return texts;
}

std::vector<std::string> ReportLines(const JoinReport& report, bool lineEachFinding) {
    std::vector<std::string> lines{TotalsText(report)};
    for (std::string& text : RunFindingTexts(report))
        lines.push_back(std::move(text));
    for (const SourceFindings& source : report.sources) {
        const std::vector<std::string> texts = FindingTexts(source);
        if (texts.empty())
            continue;
        // Only the source's path is escaped here; RepeatText escapes the other file it names
        // itself.
        const std::string name = Escaped(source.source.str());
        // E.g. two findings for a.grb give "a.grb: 2 damaged ...; 1 repeated ..." on one line, or
        // two lines each starting "a.grb: ".
        if (lineEachFinding) {
            for (const std::string& text : texts)
                lines.push_back(name + ": " + text);
            continue;
        }
        std::string line = name + ": ";
        for (std::size_t i = 0; i < texts.size(); ++i)
            line += (i > 0 ? "; " : "") + texts[i];
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> RunFindingTexts(const JoinReport& report) {
    std::vector<std::string> texts;
    // Set only when the repeat search kept fewer messages than the run saw; its value is how many
    // were kept.
    if (report.messagesRemembered)
        texts.push_back("Too many messages to look for every repeat: repeats of the messages after "
                        "the first " +
                        GroupedNumber(*report.messagesRemembered) + " were not looked for.");
    return texts;
}
