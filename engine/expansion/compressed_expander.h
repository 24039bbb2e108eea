// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/compression_format.h"
#include "engine/expansion/expander_settings.h"
#include "platform/core/cstring.h"

#include <memory>

class ExpansionWorkers;

// Expands a compressed source into a plain file, whatever its form: the form
// the run decided for the source (source.h) picks the decoder. bzip2 goes to
// CBz2Expander; gzip, xz and zstd to their decoders (format_decoder.h), with
// the same promises: the expansion is written to a new file beside the target
// and renamed onto it only when complete, so a failed expansion never touches
// a file already at the target path; every member, stream or frame is
// expanded; a damaged or cut-short source fails.
//
// The worker threads are started for the first source that needs them and
// kept for every later one, until the expander ends: one expander serves a
// whole run.
class CCompressedExpander : public ExpanderSettings {
public:
    CCompressedExpander();
    virtual ~CCompressedExpander();
    CCompressedExpander(const CCompressedExpander&) = delete;
    CCompressedExpander& operator=(const CCompressedExpander&) = delete;

    // Writes the expansion of `source`, compressed in `form`, to `target`.
    // Returns 1 when the whole source expanded and every byte reached the
    // target; 0 otherwise. A plain source (form none) has nothing to expand:
    // 0, and the target is not touched.
    int Expand(CompressionFormat form, CString source, CString target);
    // The same, in the form the ending of the source's name says
    // (compression_format.h): a name without a known ending is plain.
    int Expand(CString source, CString target);

private:
    std::unique_ptr<ExpansionWorkers> m_workers;
};
