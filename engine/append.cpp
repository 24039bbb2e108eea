// SPDX-License-Identifier: MIT
#include "engine/append.h"

#include "engine/grib_framing.h"
#include "engine/message_hasher.h"
#include "platform/core/cfile.h"
#include "platform/core/message_box.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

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

// Where the bytes kept of a source go: the file is asked for only once the
// source is known to hold GRIB, so a source passed over never reaches it.
using OutputFile = std::function<CFile&()>;

// Copies what is to be joined of `input` to the output, chunk by chunk, while
// the walk frames the messages that pass and the hasher hashes them. One
// buffer serves every chunk, so it stays in the processor's cache for the
// read, the walk, the hash and the write. Reads no further than the file's
// length at its opening, nor into a cut-short last message.
void CopyMessages(CFile& input, const OutputFile& outputFile, RunObserver* observer,
                  SourceFindings& findings, MessageFingerprints& fingerprints) {
    const std::uint64_t fileSize = input.GetLength();
    findings.size = fileSize;
    SourceReader reader(input);
    MessageHasher hasher(findings, fingerprints);
    GribWalk walk(reader, fileSize, hasher);

    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
    unsigned char* const chunk = buffer.get();
    std::uint64_t read = 0;
    std::optional<bool> grib;
    CFile* output = nullptr;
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
        if (kept == 0)
            continue;
        if (output == nullptr)
            output = &outputFile();
        output->Write(chunk, static_cast<unsigned>(kept));
        findings.bytes += kept;
    }
    hasher.Finish();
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
bool AppendTo(const OutputFile& outputFile, const CString& source, RunObserver* observer,
              SourceFindings* findings, MessageFingerprints* fingerprints) {
    // The output holds its lock, so a source that is the destination itself
    // cannot be opened here and is never read while it grows.
    CFile input;
    if (!input.Open(source, CFile::modeRead | CFile::shareCompat)) {
        ShowOpenFailure("Cound not open input GRIB file %s.", source);
        return false;
    }

    SourceFindings ownFindings;
    std::optional<MessageFingerprints> ownFingerprints;
    if (fingerprints == nullptr)
        fingerprints = &ownFingerprints.emplace();
    CopyMessages(input, outputFile, observer, findings ? *findings : ownFindings, *fingerprints);

    input.Close();
    return true;
}

} // namespace

bool Append(CString source, CString destination, RunObserver* observer, SourceFindings* findings,
            MessageFingerprints* fingerprints) {
    CFile output;
    if (!output.Open(destination, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
        ShowOpenFailure("Could not open output GRIB file %s.", destination);
        return false;
    }
    output.SeekToEnd();
    if (!AppendTo([&output]() -> CFile& { return output; }, source, observer, findings,
                  fingerprints))
        return false;
    output.Close();
    return true;
}

bool Append(CString source, DestinationFile& destination, RunObserver* observer,
            SourceFindings* findings, MessageFingerprints* fingerprints) {
    if (!destination.IsOpen()) {
        ShowOpenFailure("Could not open output GRIB file %s.", destination.Path());
        return false;
    }
    destination.SeekToEnd();
    // The destination becomes part of the run's result only when something of
    // the source is kept.
    const auto outputFile = [&destination]() -> CFile& { return *destination.Output(); };
    return AppendTo(outputFile, source, observer, findings, fingerprints);
}
