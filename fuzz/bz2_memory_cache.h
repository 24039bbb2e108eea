// SPDX-License-Identifier: MIT
#pragma once

#include <bzlib.h>

// Makes libbzip2 take the working memory of `stream` (before it is started)
// from a cache kept for the whole process: a decoder's block buffer (up to
// 3.6 MB) would otherwise be mapped and poisoned anew by AddressSanitizer for
// every input, which costs more than the decode itself. For the fuzzing
// thread only: the cache has no lock.
void UseMemoryCache(bz_stream& stream);
