// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Every block of every bzip2 stream in `data`, one after another, each cut at
// its signatures as the parallel expansion cuts it and wrapped as a stream of its
// own (bz2::WrapBlock). Bytes after the last stream that do not begin another
// are passed over. Raises std::runtime_error for a stream without its end
// signature.
std::vector<std::string> CutBlocks(const std::string& data);
