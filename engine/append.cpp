// SPDX-License-Identifier: MIT
#include "engine/append.h"

#include "engine/grib_names.h"
#include "platform/core/cfile.h"
#include "platform/core/message_box.h"

namespace {

constexpr unsigned kChunkSize = 32768;

void ShowOpenFailure(const char* format, const CString& path) {
    CString message;
    message.Format(format, path.GetString());
    AfxMessageBox(message, MB_OK, 0);
}

// Copies the file at `source` to the end of `output`.
void AppendTo(CFile& output, const CString& source, RunObserver* observer) {
    output.SeekToEnd();

    // The output holds its lock, so a source that is the destination itself
    // cannot be opened here and is never read while it grows.
    CFile input;
    if (!input.Open(source, CFile::modeRead | CFile::shareCompat)) {
        ShowOpenFailure("Cound not open input GRIB file %s.", source);
        return;
    }

    char chunk[kChunkSize];
    for (unsigned count = input.Read(chunk, kChunkSize); count > 0;
         count = input.Read(chunk, kChunkSize)) {
        output.Write(chunk, count);
        ReportProgress(observer, count);
    }

    input.Close();
}

} // namespace

void Append(CString source, CString destination, RunObserver* observer) {
    if (!IsGribName(source))
        return;

    CFile output;
    if (!output.Open(destination, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
        ShowOpenFailure("Could not open output GRIB file %s.", destination);
        return;
    }
    AppendTo(output, source, observer);
    output.Close();
}

void Append(CString source, DestinationFile& destination, RunObserver* observer) {
    if (!IsGribName(source))
        return;

    CFile* output = destination.Output();
    if (output == nullptr) {
        ShowOpenFailure("Could not open output GRIB file %s.", destination.Path());
        return;
    }
    AppendTo(*output, source, observer);
}
