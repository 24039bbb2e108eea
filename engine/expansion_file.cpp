// SPDX-License-Identifier: MIT
#include "engine/expansion_file.h"

#include "platform/core/system_calls.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <utility>

namespace {

// WritebackStarter asks the system to start writing once this many bytes (8 MiB) have gathered
// since its last request.
constexpr off_t kWritebackStep = 8 << 20;

// Keeps the trailing slash, so "/data/x.gz" gives "/data/"; a bare name gives "." so the caller
// can tell it apart and put no folder in front.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

bool WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = Sys().write(fd, bytes, count);
        // An interrupted write is retried; a write of zero bytes counts as failure, so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void WritebackStarter::Wrote(std::size_t count) {
    m_written += static_cast<off_t>(count);
    // For example, writes of 5 MiB and then 4 MiB reach 9 MiB against 0 started, so the range [0,
    // 9 MiB) is requested and m_started becomes 9 MiB.
    if (m_written - m_started >= kWritebackStep) {
        Sys().sync_file_range(m_fd, m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE);
        m_started = m_written;
    }
}

PendingFile::PendingFile(const std::string& finalPath) {
    const std::string folder = FolderOf(finalPath);
    // With no slash, npos + 1 wraps to 0 and the whole path is the name; 200 characters plus the
    // added dot, suffix and ".part" stay below the usual 255-byte name limit.
    const std::string name = finalPath.substr(finalPath.rfind('/') + 1).substr(0, 200);
    // Only a name clash or an interruption earns another try; any other error ends the loop with
    // m_fd still negative.
    for (unsigned attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", RandomNumber(attempt));
        m_path = (folder == "." ? std::string() : folder) + "." + name + suffix + ".part";
        m_fd =
            Sys().open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
}

PendingFile::~PendingFile() {
    if (m_fd >= 0)
        Sys().close(m_fd);
    if (!m_committed && m_fd != kNeverCreated)
        Sys().unlink(m_path.c_str());
}

bool PendingFile::Commit(const std::string& finalPath) {
    // Marking the file kClosed keeps the destructor from closing it again while still letting it
    // unlink the file when the rename below fails.
    const int fd = std::exchange(m_fd, kClosed);
    const bool flushed = RetryOnInterrupt(Sys().fsync, fd) == 0;
    const bool closed = Sys().close(fd) == 0 || errno == EINTR;
    m_committed = flushed && closed && Sys().rename(m_path.c_str(), finalPath.c_str()) == 0;
    return m_committed;
}

// Random bits for a temporary name. Should the system have none to give, the
// clock and the attempt still vary the name; O_EXCL keeps any name safe,
// randomness only keeps others from guessing it.
unsigned PendingFile::RandomNumber(unsigned attempt) {
    unsigned value = 0;
    if (RetryOnInterrupt(Sys().getrandom, static_cast<void*>(&value), sizeof value, 0u) ==
        static_cast<ssize_t>(sizeof value))
        return value;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // With getrandom failing, the clock's low and high halves are folded together and the attempt
    // number spreads successive tries apart.
    return static_cast<unsigned>(ticks ^ (ticks >> 32)) ^ (attempt * 0x9E3779B9u);
}
