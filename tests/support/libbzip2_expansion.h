// SPDX-License-Identifier: MIT
#pragma once

#include <bzlib.h>
#include <cstddef>
#include <cstdint>
#include <string>

// libbzip2's expansion of the one bzip2 stream that the `size` bytes at
// `data` hold, with nothing after it, appended to `out`: the referee for our
// block decoder. False when libbzip2 refuses the bytes or the expansion grows
// past `largest` bytes. `prepare` (may be null) is given the stream before it
// starts, to set its memory functions. Raises std::runtime_error when
// libbzip2 cannot start.
bool Libbzip2Expand(const char* data, std::size_t size, std::string& out,
                    std::size_t largest = SIZE_MAX, void (*prepare)(bz_stream&) = nullptr);
