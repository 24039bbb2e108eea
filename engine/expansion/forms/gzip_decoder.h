// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/format_decoder.h"

// Expands gzip data with zlib, member after member, on the calling thread: a
// deflate stream can only be decoded from its start.
//
// What follows the last member is judged as the gzip tool judges it: nothing,
// zeros, or bytes that begin no member are ignored (the tool warns of the
// last and still counts the expansion as made); a member cut short or
// damaged, a single byte that is not zero, and the magic numbers of the older
// forms the tool also reads (pack, compress, LZH, early gzip), which zlib
// does not, fail the expansion.
class GzipDecoder : public FormatDecoder {
public:
    bool Expand(CompressedInput& in, ExpandedOutput& out) override;
};
