// SPDX-License-Identifier: MIT
#include "engine/append.h"

#include "engine/grib_framing.h"
#include "platform/core/cfile.h"
#include "platform/core/message_box.h"

#include <algorithm>
#include <optional>

#define XXH_STATIC_LINKING_ONLY // the hash state as a plain member, no allocation
#include <xxhash.h>

namespace {

constexpr unsigned kChunkSize = 32768;
// A file holds GRIB when a message begins this early in it.
constexpr std::uint64_t kContentWindow = 64 * 1024;

void ShowOpenFailure(const char* format, const CString& path) {
    CString message;
    message.Format(format, path.GetString());
    AfxMessageBox(message, MB_OK, 0);
}

// The walk's reads ahead (a message's head and end marker), straight from
// the source file without moving its position.
class SourceReader : public ByteReader {
public:
    explicit SourceReader(CFile& file) : m_file(file) {}
    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count) override {
        return m_file.ReadAt(offset, buffer, count);
    }

private:
    CFile& m_file;
};

// Counts the messages as they stream past and hashes each, to find the ones
// joined before in the run.
class MessageCounter : public WalkSink {
public:
    MessageCounter(SourceFindings& findings, MessageFingerprints& fingerprints)
        : m_findings(findings), m_fingerprints(fingerprints) {}

    void MessageBegins(std::uint64_t, std::uint64_t length) override {
        XXH3_128bits_reset_withSeed(&m_hash, length);
    }
    void MessageBytes(const unsigned char* bytes, std::size_t count) override {
        XXH3_128bits_update(&m_hash, bytes, count);
    }
    void MessageEnded() override {
        const XXH128_hash_t hash = XXH3_128bits_digest(&m_hash);
        ++m_findings.messages;
        if (!m_fingerprints.Add({hash.low64, hash.high64}))
            ++m_findings.repeated;
    }
    void DamagedMessage(std::uint64_t offset) override {
        if (m_findings.damagedAt.size() < SourceFindings::kLocatedDamage)
            m_findings.damagedAt.push_back(offset);
        ++m_findings.damaged;
    }

private:
    SourceFindings& m_findings;
    MessageFingerprints& m_fingerprints;
    XXH3_state_t m_hash;
};

// Whether the file holds GRIB, once the first chunk has been walked: a
// message found there, or else one that begins before the end of the
// window, looked for beyond the chunk (files that open with more than a
// chunk of other bytes are rare, so those bytes may be read twice).
bool HoldsGrib(const GribWalk& walk, ByteReader& reader, std::uint64_t read,
               std::uint64_t fileSize) {
    if (walk.FirstMessage())
        return *walk.FirstMessage() < kContentWindow;
    return read < kContentWindow && FindMessageStart(reader, read, kContentWindow, fileSize);
}

// Copies what is to be joined of `input` to `output`, chunk by chunk, while
// the walk frames the messages that pass. Reads no further than the file's
// length at its opening, nor into a cut-short last message.
void CopyMessages(CFile& input, CFile& output, RunObserver* observer, SourceFindings& findings,
                  MessageFingerprints& fingerprints) {
    const std::uint64_t fileSize = input.GetLength();
    findings.size = fileSize;
    SourceReader reader(input);
    MessageCounter counter(findings, fingerprints);
    GribWalk walk(reader, fileSize, counter);

    unsigned char chunk[kChunkSize];
    std::uint64_t read = 0;
    std::optional<bool> grib;
    while (read < walk.KeptEnd()) {
        const auto wanted =
            static_cast<unsigned>(std::min<std::uint64_t>(kChunkSize, fileSize - read));
        const unsigned count = input.Read(chunk, wanted);
        if (count == 0)
            break; // the file became shorter than it was
        read += count;
        ReportProgress(observer, count);
        const std::size_t kept = walk.Feed(chunk, count);
        if (!grib)
            grib = HoldsGrib(walk, reader, read, fileSize);
        if (!*grib)
            break;
        if (kept > 0)
            output.Write(chunk, static_cast<unsigned>(kept));
        findings.bytes += kept;
    }
    findings.joined = grib.value_or(false);
    if (!findings.joined) {
        findings.messages = findings.repeated = findings.damaged = 0;
        findings.damagedAt.clear();
    } else if (walk.CutShort()) {
        findings.cutShortBytes = fileSize - walk.KeptEnd();
    }
    // The bytes never read count as done all the same.
    ReportProgress(observer, fileSize > read ? fileSize - read : 0);
}

} // namespace

bool Append(CString source, CString destination, RunObserver* observer, SourceFindings* findings,
            MessageFingerprints* fingerprints) {
    // Declared input first so that the output is closed first when an
    // exception unwinds the call.
    CFile input;
    CFile output;
    if (!output.Open(destination, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
        ShowOpenFailure("Could not open output GRIB file %s.", destination);
        return false;
    }
    output.SeekToEnd();

    // The output holds its lock, so a source that is the destination itself
    // cannot be opened here and is never read while it grows.
    if (!input.Open(source, CFile::modeRead | CFile::shareCompat)) {
        ShowOpenFailure("Cound not open input GRIB file %s.", source);
        return false;
    }

    SourceFindings ownFindings;
    std::optional<MessageFingerprints> ownFingerprints;
    if (fingerprints == nullptr)
        fingerprints = &ownFingerprints.emplace();
    CopyMessages(input, output, observer, findings ? *findings : ownFindings, *fingerprints);

    input.Close();
    output.Close();
    return true;
}
