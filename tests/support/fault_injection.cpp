// SPDX-License-Identifier: MIT
#include "tests/support/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

// The one injector now installed: the constructor sets it before swapping in the wrappers and the
// destructor clears it after putting the table back, so a wrapper never runs while it is null.
FaultInjector* g_active = nullptr;

FaultInjector& Active() {
    return *g_active;
}

// Ends an injected failure: the file goes first when it is to vanish, then
// the call reports its error number.
template <typename Result>
Result Fail(const FaultInjector::Decision& decision, const std::string& path, Result failed) {
    // The removal goes through the saved table, not the wrappers, so it does not show up as a call
    // of its own or count towards any rule's index.
    if (decision.failure.kind == Failure::vanished)
        Active().real().unlink(path.c_str());
    // errno is set last so that the unlink's own errno cannot replace the injected number the
    // caller is meant to see.
    Active().Finish(-1, true, decision.failure.errorNumber);
    errno = decision.failure.errorNumber;
    return failed;
}

// Records the result of a call that did its ordinary work, keeping its errno.
template <typename Result> Result Done(Result result, long recorded, bool failed) {
    // errno is taken before the record is written and put back after, so the caller sees the real
    // call's errno. The record gets it only on failure, since errno after a success may be stale.
    const int saved = errno;
    Active().Finish(recorded, false, failed ? saved : 0);
    errno = saved;
    return result;
}

int OpenHook(const char* path, int flags, mode_t mode) {
    // The open flags become the record's detail. The descriptor is registered only when the real
    // open succeeds, so that later descriptor calls can be recorded under this path.
    const auto decision = Active().Arrive(SysCall::open, path, flags);
    if (decision.inject)
        return Fail(decision, path, -1);
    const int fd = Active().real().open(path, flags, mode);
    if (fd >= 0)
        Active().Opened(fd, path);
    return Done(fd, fd, fd < 0);
}

// The calls that take a descriptor and either succeed or fail.
template <SysCall kind, auto member, typename... Args> int DescriptorHook(int fd, Args... args) {
    // A descriptor opened before the injector, or not through the table, has no path here and is
    // recorded under an empty one. Rules match by kind and index only, so such calls are still
    // counted and can still be failed.
    const std::string path = Active().PathOf(fd);
    const auto decision = Active().Arrive(kind, path, 0);
    if (decision.inject)
        return Fail(decision, path, -1);
    const auto result = (Active().real().*member)(fd, args...);
    return Done(result, result, result < 0);
}

// A separate hook only because lseek returns off_t rather than int; the record keeps the offset as
// a long.
off_t LseekHook(int fd, off_t offset, int whence) {
    const std::string path = Active().PathOf(fd);
    const auto decision = Active().Arrive(SysCall::lseek, path, 0);
    if (decision.inject)
        return Fail(decision, path, off_t{-1});
    const off_t result = Active().real().lseek(fd, offset, whence);
    return Done(result, static_cast<long>(result), result < 0);
}

// Halves the request when more than one byte is asked for: 10 becomes 5 and 3 becomes 1. A request
// for 1 or 0 bytes is left as it is, so it cannot be shortened.
std::size_t ShortenedCount(std::size_t count) {
    return count > 1 ? count / 2 : count;
}

// A call that reads up to `count` bytes from `fd`: `readSome(n)` makes the
// real call for at most n bytes. An injected short count reads half as many;
// no progress reads nothing and reports the end of the file.
template <typename ReadSome>
ssize_t ReadLikeHook(SysCall kind, int fd, std::size_t count, ReadSome readSome) {
    const std::string path = Active().PathOf(fd);
    // The byte count asked for is the detail. Each kind of failure is checked in turn, and the
    // kinds not handled here (error, vanished) fall through to Fail at the end.
    const auto decision = Active().Arrive(kind, path, static_cast<long>(count));
    if (decision.inject && decision.failure.kind == Failure::shortCount) {
        // The real read still happens, for half the bytes. The call is recorded as injected even
        // though it moved data.
        const ssize_t n = readSome(ShortenedCount(count));
        const int saved = errno;
        Active().Finish(n, true, n < 0 ? saved : 0);
        errno = saved;
        return n;
    }
    if (decision.inject && decision.failure.kind == Failure::noProgress) {
        // Nothing is read and 0 comes back, which a caller reads as the end of the file.
        Active().Finish(0, true, 0);
        return 0;
    }
    if (decision.inject && decision.failure.kind == Failure::resized) {
        // The file is resized directly, not through the table, so this resizing is not recorded as
        // a call. If it fails, the test is aborted by an exception thrown out through the code
        // under test.
        if (::truncate(path.c_str(), static_cast<off_t>(decision.failure.length)) != 0)
            throw std::runtime_error("cannot resize " + path);
        const ssize_t n = readSome(count);
        const int saved = errno;
        Active().Finish(n, true, n < 0 ? saved : 0);
        errno = saved;
        return n;
    }
    if (decision.inject)
        return Fail(decision, path, ssize_t{-1});
    const ssize_t n = readSome(count);
    return Done(n, n, n < 0);
}

ssize_t ReadHook(int fd, void* buffer, std::size_t count) {
    return ReadLikeHook(SysCall::read, fd, count, [fd, buffer](std::size_t n) {
        return Active().real().read(fd, buffer, n);
    });
}

ssize_t PreadHook(int fd, void* buffer, std::size_t count, off_t offset) {
    return ReadLikeHook(SysCall::pread, fd, count, [fd, buffer, offset](std::size_t n) {
        return Active().real().pread(fd, buffer, n, offset);
    });
}

ssize_t WriteHook(int fd, const void* buffer, std::size_t count) {
    const std::string path = Active().PathOf(fd);
    // The order of checks matters here. A short-count rule halves the allowance, no progress
    // returns 0, and any other injected kind fails outright. Only then is the write budget
    // applied.
    auto decision = Active().Arrive(SysCall::write, path, static_cast<long>(count));
    std::size_t allowed = count;
    if (decision.inject && decision.failure.kind == Failure::shortCount)
        allowed = ShortenedCount(count);
    if (decision.inject && decision.failure.kind == Failure::noProgress) {
        Active().Finish(0, true, 0);
        return 0;
    }
    if (decision.inject && decision.failure.kind != Failure::shortCount)
        return Fail(decision, path, ssize_t{-1});

    // The budget is the smaller of `allowed` and what is left under LimitWrites. For example, with
    // 100 bytes left, a 150-byte write stores 100; with a short rule as well, it stores 75.
    const std::size_t budget = Active().WriteAllowance(path, allowed);
    if (count > 0 && budget == 0)
        return Fail({true, Failure::Error(ENOSPC)}, path, ssize_t{-1});
    const bool shortened = decision.inject || budget < count;
    const ssize_t n = Active().real().write(fd, buffer, budget);
    const int saved = errno;
    if (n > 0)
        Active().Wrote(path, static_cast<std::size_t>(n));
    Active().Finish(n, shortened, n < 0 ? saved : 0);
    errno = saved;
    return n;
}

int CloseHook(int fd) {
    // The path is looked up before the descriptor is closed, because Closed drops the mapping.
    const std::string path = Active().PathOf(fd);
    const auto decision = Active().Arrive(SysCall::close, path, 0);
    // The descriptor is released whatever close reports.
    const int result = Active().real().close(fd);
    // The mapping is dropped even when the real close failed, since the number may be handed out
    // again by the next open.
    Active().Closed(fd);
    if (decision.inject)
        return Fail(decision, path, -1);
    return Done(result, result, result < 0);
}

template <SysCall kind, auto member, typename... Args>
int PathHook(const char* path, Args... args) {
    // The path is recorded exactly as the caller spelled it, without being resolved, so a relative
    // and an absolute spelling of one file are different paths here.
    const auto decision = Active().Arrive(kind, path, 0);
    if (decision.inject)
        return Fail(decision, path, -1);
    const int result = (Active().real().*member)(path, args...);
    return Done(result, result, result < 0);
}

int RenameHook(const char* from, const char* to) {
    // Rules see the source name. On success, every descriptor recorded under exactly `from` is
    // relabelled `to`, so that later writes and LimitWrites match the new name.
    const auto decision = Active().Arrive(SysCall::rename, from, 0);
    if (decision.inject)
        return Fail(decision, from, -1);
    const int result = Active().real().rename(from, to);
    if (result == 0)
        Active().Renamed(from, to);
    return Done(result, result, result < 0);
}

// Recorded under the new name, which is what the call makes; a file with no
// name yet is linked through /proc/self/fd/N, and that descriptor is known by
// the new name from then on.
int LinkatHook(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    const auto decision = Active().Arrive(SysCall::linkat, to, flags);
    if (decision.inject)
        return Fail(decision, to, -1);
    const int result = Active().real().linkat(fromFolder, from, toFolder, to, flags);
    if (result == 0)
        Active().Linked(from, to);
    return Done(result, result, result < 0);
}

ssize_t ReadlinkHook(const char* path, char* buffer, std::size_t size) {
    const auto decision = Active().Arrive(SysCall::readlink, path, 0);
    if (decision.inject)
        return Fail(decision, path, ssize_t{-1});
    const ssize_t result = Active().real().readlink(path, buffer, size);
    return Done(result, result, result < 0);
}

char* RealpathHook(const char* path, char* resolved) {
    const auto decision = Active().Arrive(SysCall::realpath, path, 0);
    if (decision.inject)
        return Fail(decision, path, static_cast<char*>(nullptr));
    char* result = Active().real().realpath(path, resolved);
    // The pointer itself is returned unchanged; the record keeps only whether it was null.
    return Done(result, result != nullptr, result == nullptr);
}

char* GetcwdHook(char* buffer, std::size_t size) {
    // These calls name no path, so they are recorded under an empty one and matched by kind and
    // index alone.
    const auto decision = Active().Arrive(SysCall::getcwd, "", 0);
    if (decision.inject)
        return Fail(decision, "", static_cast<char*>(nullptr));
    char* result = Active().real().getcwd(buffer, size);
    return Done(result, result != nullptr, result == nullptr);
}

ssize_t GetrandomHook(void* buffer, std::size_t count, unsigned flags) {
    // The number of random bytes asked for is the detail.
    const auto decision = Active().Arrive(SysCall::getrandom, "", static_cast<long>(count));
    if (decision.inject)
        return Fail(decision, "", ssize_t{-1});
    const ssize_t result = Active().real().getrandom(buffer, count, flags);
    return Done(result, result, result < 0);
}

int AccessHook(const char* path, int mode) {
    const auto decision = Active().Arrive(SysCall::access, path, mode);
    if (decision.inject)
        return Fail(decision, path, -1);
    const int result = Active().real().access(path, mode);
    // Success is exactly 0, so any other result counts as a failure.
    return Done(result, result, result != 0);
}

int SchedGetaffinityHook(pid_t process, std::size_t size, cpu_set_t* cores) {
    const auto decision = Active().Arrive(SysCall::sched_getaffinity, "", 0);
    if (decision.inject)
        return Fail(decision, "", -1);
    const int result = Active().real().sched_getaffinity(process, size, cores);
    return Done(result, result, result != 0);
}

void* MmapHook(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    // An anonymous mapping passes descriptor -1, which is never registered, so it is recorded
    // under an empty path. The mapping length is the detail.
    const auto decision =
        Active().Arrive(SysCall::mmap, Active().PathOf(fd), static_cast<long>(length));
    if (decision.inject)
        return Fail(decision, "", MAP_FAILED);
    void* result = Active().real().mmap(address, length, protection, flags, fd, offset);
    return Done(result, result != MAP_FAILED, result == MAP_FAILED);
}

// The calls that change a mapping and either succeed or fail.
template <SysCall kind, auto member, typename... Args>
int MappingHook(void* address, std::size_t length, Args... args) {
    // The length is the detail, so a test can tell mappings of different sizes apart in the
    // record.
    const auto decision = Active().Arrive(kind, "", static_cast<long>(length));
    if (decision.inject)
        return Fail(decision, "", -1);
    const int result = (Active().real().*member)(address, length, args...);
    return Done(result, result, result != 0);
}

} // namespace

const char* SysCallName(SysCall call) {
    // The names are indexed by the enum's value. The assert below checks only their number, so
    // their order must be kept equal to the enum's by hand.
    static constexpr const char* names[] = {
        "open",      "flock",           "lseek",    "read",
        "pread",     "write",           "close",    "fsync",
        "fdatasync", "sync_file_range", "fstat",    "ftruncate",
        "stat",      "lstat",           "unlink",   "rename",
        "linkat",    "readlink",        "realpath", "getcwd",
        "getrandom", "madvise",         "access",   "sched_getaffinity",
        "mmap",      "mprotect",        "munmap",
    };
    static_assert(std::size(names) == kSysCallKinds, "a name for every kind of call");
    return names[static_cast<int>(call)];
}

std::string Describe(const Failure& failure) {
    switch (failure.kind) {
    case Failure::shortCount:
        return "Short";
    case Failure::noProgress:
        return "NoProgress";
    case Failure::vanished:
        return "Vanished";
    case Failure::resized:
        return "Resized to " + std::to_string(failure.length);
    case Failure::error:
        break;
    }
    // On Linux, EWOULDBLOCK and EAGAIN share one value, so strerrorname_np alone would give
    // "EAGAIN".
    if (failure.errorNumber == EWOULDBLOCK)
        return "EWOULDBLOCK"; // the name a lock refusal goes by
    const char* name = strerrorname_np(failure.errorNumber);
    // strerrorname_np returns null for a number it does not know: 9999 becomes "E9999".
    return name ? name : "E" + std::to_string(failure.errorNumber);
}

// A new entry in the system-call table must get a kind and a wrapper here, or
// its calls would pass the injector unseen.
static_assert(sizeof(SystemCalls) == kSysCallKinds * sizeof(void (*)()),
              "every entry of the system-call table has a kind of call");

// The table is copied before any entry is replaced, so real() reaches the calls that were there
// before. If another injector is active, the constructor throws before anything is changed.
FaultInjector::FaultInjector() : m_saved(Sys()) {
    if (g_active != nullptr)
        throw std::logic_error("only one FaultInjector at a time");
    g_active = this;
    SystemCalls& table = Sys();
    table.open = OpenHook;
    // The template arguments after the member are the call's parameters that follow the descriptor
    // or path.
    table.flock = DescriptorHook<SysCall::flock, &SystemCalls::flock, int>;
    table.lseek = LseekHook;
    table.read = ReadHook;
    table.pread = PreadHook;
    table.write = WriteHook;
    table.close = CloseHook;
    table.fsync = DescriptorHook<SysCall::fsync, &SystemCalls::fsync>;
    table.fdatasync = DescriptorHook<SysCall::fdatasync, &SystemCalls::fdatasync>;
    table.sync_file_range = DescriptorHook<SysCall::sync_file_range, &SystemCalls::sync_file_range,
                                           off_t, off_t, unsigned>;
    table.fstat = DescriptorHook<SysCall::fstat, &SystemCalls::fstat, struct stat*>;
    table.ftruncate = DescriptorHook<SysCall::ftruncate, &SystemCalls::ftruncate, off_t>;
    table.stat = PathHook<SysCall::stat, &SystemCalls::stat, struct stat*>;
    table.lstat = PathHook<SysCall::lstat, &SystemCalls::lstat, struct stat*>;
    table.unlink = PathHook<SysCall::unlink, &SystemCalls::unlink>;
    table.rename = RenameHook;
    table.linkat = LinkatHook;
    table.readlink = ReadlinkHook;
    table.realpath = RealpathHook;
    table.getcwd = GetcwdHook;
    table.getrandom = GetrandomHook;
    table.madvise = MappingHook<SysCall::madvise, &SystemCalls::madvise, int>;
    table.access = AccessHook;
    table.sched_getaffinity = SchedGetaffinityHook;
    table.mmap = MmapHook;
    table.mprotect = MappingHook<SysCall::mprotect, &SystemCalls::mprotect, int>;
    table.munmap = MappingHook<SysCall::munmap, &SystemCalls::munmap>;
}

FaultInjector::~FaultInjector() {
    // The whole table is copied back, so any change made to it while the injector lived is undone
    // too.
    Sys() = m_saved;
    g_active = nullptr;
}

void FaultInjector::Inject(SysCall call, int first, Failure failure, int times) {
    // Rules are kept in the order given; Arrive applies the first one that matches, so an earlier
    // rule wins over a later one that overlaps it.
    m_rules.push_back({call, first, times, failure});
}

void FaultInjector::LimitWrites(std::function<bool(const std::string&)> matches,
                                std::size_t budget) {
    // A second call replaces the matcher and the budget; bytes already written do not count
    // against the new budget.
    m_limitMatches = std::move(matches);
    m_budget = budget;
}

int FaultInjector::Injected() const {
    int count = 0;
    // This includes writes cut short or failed with ENOSPC by LimitWrites, as well as those chosen
    // by rules.
    for (const auto& record : m_calls)
        count += record.injected ? 1 : 0;
    return count;
}

FaultInjector::Decision FaultInjector::Arrive(SysCall call, const std::string& path, long detail) {
    // The index is taken before the rules are checked, so calls that are failed still count. For
    // example, Inject(write, 2, Short(), 2) shortens writes 2 and 3: 2 >= 2 and 3 < 2 + 2.
    const int nth = m_counts[static_cast<int>(call)]++;
    // The result fields are placeholders here; Finish fills them in.
    m_calls.push_back({call, nth, path, 0, 0, detail, false});
    for (const auto& rule : m_rules) {
        const bool inRange = nth >= rule.first && (rule.times < 0 || nth < rule.first + rule.times);
        if (rule.call == call && inRange)
            return {true, rule.failure};
    }
    return {};
}

void FaultInjector::Finish(long result, bool injected, int errorNumber) {
    // This fills in the record pushed by the matching Arrive. That record is still the last one,
    // because the wrappers make their real calls through real() and not through the table.
    CallRecord& record = m_calls.back();
    record.result = result;
    record.errorNumber = errorNumber;
    record.injected = injected;
}

std::string FaultInjector::PathOf(int fd) const {
    const auto found = m_paths.find(fd);
    return found == m_paths.end() ? std::string() : found->second;
}

void FaultInjector::Renamed(const std::string& from, const std::string& to) {
    for (auto& [fd, path] : m_paths)
        if (path == from)
            path = to;
}

void FaultInjector::Linked(const std::string& from, const std::string& to) {
    // Only a link from a descriptor entry changes anything. For example, "/proc/self/fd/7"
    // relabels descriptor 7 as `to`. Any other source already has a name its descriptors are known
    // by.
    constexpr std::string_view kDescriptors = "/proc/self/fd/";
    if (!from.starts_with(kDescriptors))
        return;
    const auto found = m_paths.find(std::atoi(from.c_str() + kDescriptors.size()));
    if (found != m_paths.end())
        found->second = to;
}

std::size_t FaultInjector::WriteAllowance(const std::string& path, std::size_t count) const {
    // If no limit is set, or the path does not match, the request passes unchanged. Otherwise it
    // is capped: with 100 bytes left, 150 becomes 100.
    if (!m_limitMatches || !m_limitMatches(path))
        return count;
    return std::min(count, m_budget);
}

void FaultInjector::Wrote(const std::string& path, std::size_t count) {
    if (m_limitMatches && m_limitMatches(path))
        m_budget -= std::min(count, m_budget);
}

namespace {

// The open entry that was in the table when the refuser was made; every other open is forwarded to
// it.
decltype(SystemCalls::open) g_openBeneath = nullptr;

int OpenRefusingUnnamedFiles(const char* path, int flags, mode_t mode) {
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; testing for any
    // overlap would also refuse plain O_DIRECTORY opens.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return g_openBeneath(path, flags, mode);
}

} // namespace

// Whatever open entry is current is saved, which may be an injector's wrapper if one was made
// first.
UnnamedFilesRefused::UnnamedFilesRefused() : m_saved(Sys().open) {
    g_openBeneath = m_saved;
    Sys().open = OpenRefusingUnnamedFiles;
}

UnnamedFilesRefused::~UnnamedFilesRefused() {
    Sys().open = m_saved;
}

int OpenDescriptorCount() {
    int count = 0;
    // The directory iterator skips "." and "..", so every entry counted is a descriptor.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
