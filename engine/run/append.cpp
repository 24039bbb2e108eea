// SPDX-License-Identifier: MIT
#include "engine/run/append.h"

#include "engine/grib/grib_framing.h"
#include "engine/grib/message_hasher.h"
#include "platform/core/cfile.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr unsigned kChunkSize = 32768;
// A file holds GRIB when a message begins this early in it.
constexpr std::uint64_t kContentWindow = 64 * 1024;

// The walk's reads ahead (a message's head and end marker), straight from
// the source file without moving its position. Every read ahead lies within
// the size the file had when opened, so one that comes back short, like a
// chunk read that does, tells that the file has shrunk since: a download
// started again over it, for instance.
class SourceReader : public ByteReader {
public:
    SourceReader(CFile& file, std::uint64_t size) : m_file(file), m_size(size) {}
    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count) override {
        const std::size_t got = m_file.ReadAt(offset, buffer, count);
        if (got < count && offset + got < m_size)
            m_ended = true;
        return got;
    }
    void ChunkCameShort() { m_ended = true; }
    // Whether the file ended before the size it had when opened.
    bool EndedEarly() const { return m_ended; }

private:
    CFile& m_file;
    const std::uint64_t m_size;
    bool m_ended = false;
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

// Where the bytes kept of a source go: the file is asked for only once
// something of the source is kept, so a source passed over never reaches it.
using OutputFile = std::function<CFile&()>;

// The source ended early: leaves out the message its end cut (see
// GribWalk::SourceEnded), also from the output when some of it was written
// there already, and from the damaged messages found. Returns how many bytes
// of the chunk just fed, which began at `chunkStart`, are kept.
std::size_t LeaveOutWhatWasCut(GribWalk& walk, std::uint64_t chunkStart, std::size_t count,
                               CFile* output, SourceFindings& findings) {
    findings.damaged -= walk.SourceEnded();
    const std::uint64_t keptEnd = walk.KeptEnd();
    std::erase_if(findings.damagedAt, [keptEnd](std::uint64_t at) { return at >= keptEnd; });
    if (findings.bytes > keptEnd) {
        // Written, as all kept bytes are, at the end of the output.
        const std::uint64_t end = output->SeekToEnd();
        output->SetLength(end - (findings.bytes - keptEnd));
        output->SeekToEnd();
        findings.bytes = keptEnd;
    }
    return keptEnd > chunkStart
               ? static_cast<std::size_t>(std::min<std::uint64_t>(count, keptEnd - chunkStart))
               : 0;
}

// Copies what is to be joined of `input` to the output, chunk by chunk, while
// the walk frames the messages that pass and the hasher hashes them. One
// buffer serves every chunk, so it stays in the processor's cache for the
// read, the walk, the hash and the write. Reads no further than the file's
// length at its opening, nor into a cut-short last message; a file that
// ends before that length is read to where it ends.
void CopyMessages(CFile& input, const OutputFile& outputFile, RunObserver* observer,
                  SourceFindings& findings, MessageFingerprints& fingerprints) {
    const std::uint64_t fileSize = input.GetLength();
    findings.size = fileSize;
    SourceReader reader(input, fileSize);
    MessageHasher hasher(findings, fingerprints);
    GribWalk walk(reader, fileSize, hasher);

    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
    unsigned char* const chunk = buffer.get();
    std::uint64_t read = 0;
    std::optional<bool> grib;
    CFile* output = nullptr;
    while (read < walk.KeptEnd() && !reader.EndedEarly()) {
        const auto wanted =
            static_cast<unsigned>(std::min<std::uint64_t>(kChunkSize, fileSize - read));
        const unsigned count = input.Read(chunk, wanted);
        if (count < wanted)
            reader.ChunkCameShort();
        read += count;
        ReportProgress(observer, count);
        std::size_t kept = walk.Feed(chunk, count);
        if (!grib)
            grib = HoldsGrib(walk, reader, read, fileSize);
        if (!*grib)
            break;
        if (reader.EndedEarly())
            kept = LeaveOutWhatWasCut(walk, read - count, count, output, findings);
        if (kept == 0)
            continue;
        if (output == nullptr)
            output = &outputFile();
        output->Write(chunk, static_cast<unsigned>(kept));
        findings.bytes += kept;
    }
    hasher.Finish();
    findings.changed = reader.EndedEarly();
    findings.joined = grib.value_or(false);
    if (!findings.joined) {
        findings.messages = findings.repeated = findings.damaged = 0;
        findings.damagedAt.clear();
        findings.firstCopySource.reset();
        findings.firstCopySources = 0;
    } else if (walk.CutShort()) {
        findings.cutShortBytes = fileSize - walk.KeptEnd();
    }
    // The bytes never read count as done all the same.
    ReportProgress(observer, fileSize > read ? fileSize - read : 0);
}

// Opens `source` and copies what is to be joined of it to the output.
AppendResult AppendTo(const OutputFile& outputFile, const CString& source, RunObserver* observer,
                      SourceFindings* findings, MessageFingerprints* fingerprints) {
    // The output holds its lock, so a source that is the destination itself
    // cannot be opened here and is never read while it grows.
    CFile input;
    if (!input.Open(source, CFile::modeRead | CFile::shareCompat))
        return AppendResult::sourceNotOpened;

    SourceFindings ownFindings;
    std::optional<MessageFingerprints> ownFingerprints;
    if (fingerprints == nullptr)
        fingerprints = &ownFingerprints.emplace();
    CopyMessages(input, outputFile, observer, findings ? *findings : ownFindings, *fingerprints);

    input.Close();
    return AppendResult::appended;
}

} // namespace

AppendResult Append(CString source, CString destination, RunObserver* observer,
                    SourceFindings* findings, MessageFingerprints* fingerprints) {
    CFile output;
    if (!output.Open(destination, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite))
        return AppendResult::destinationNotOpened;
    output.SeekToEnd();
    const AppendResult result = AppendTo([&output]() -> CFile& { return output; }, source, observer,
                                         findings, fingerprints);
    if (result != AppendResult::appended)
        return result;
    output.Close();
    return result;
}

AppendResult Append(CString source, DestinationFile& destination, RunObserver* observer,
                    SourceFindings* findings, MessageFingerprints* fingerprints) {
    if (!destination.IsOpen())
        return AppendResult::destinationNotOpened;
    destination.SeekToEnd();
    // The destination becomes part of the run's result only when something of
    // the source is kept.
    const auto outputFile = [&destination]() -> CFile& { return *destination.Output(); };
    return AppendTo(outputFile, source, observer, findings, fingerprints);
}

SourceOutcome OutcomeOf(AppendResult result, const CString& source, const CString& picked,
                        const CString& destination) {
    switch (result) {
    case AppendResult::appended:
        return {SourceOutcome::Kind::read, picked};
    case AppendResult::sourceNotOpened:
        return {SourceOutcome::Kind::notOpened, source};
    case AppendResult::destinationNotOpened:
        break;
    }
    return {SourceOutcome::Kind::destinationNotOpened, destination};
}
