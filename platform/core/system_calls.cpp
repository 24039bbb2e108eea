// SPDX-License-Identifier: MIT
#include "platform/core/system_calls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// open is variadic; the table holds a plain three-argument function.
int OpenFile(const char* path, int flags, mode_t mode) {
    // The mode is always passed, but the system uses it only when the flags create a file.
    return ::open(path, flags, mode);
}

// These wrappers give stat, lstat and fstat each one plain function with the fixed signature the
// table's fields expect.
int StatPath(const char* path, struct stat* info) {
    return ::stat(path, info);
}

int StatLink(const char* path, struct stat* info) {
    return ::lstat(path, info);
}

int StatDescriptor(int fd, struct stat* info) {
    return ::fstat(fd, info);
}

} // namespace

// constinit makes the table constant-initialised, so it is usable from other static initialisers
// before any dynamic initialisation runs. The table is not const, so its entries can be reassigned
// at run time. Designated initialisers must follow the declaration order of SystemCalls' members.
constinit SystemCalls g_systemCalls{
    .open = OpenFile,
    .flock = ::flock,
    .lseek = ::lseek,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .close = ::close,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .sync_file_range = ::sync_file_range,
    .fstat = StatDescriptor,
    .ftruncate = ::ftruncate,
    .stat = StatPath,
    .lstat = StatLink,
    .unlink = ::unlink,
    .rename = ::rename,
    .linkat = ::linkat,
    .readlink = ::readlink,
    .realpath = ::realpath,
    .getcwd = ::getcwd,
    .getrandom = ::getrandom,
    .madvise = ::madvise,
    .access = ::access,
    .sched_getaffinity = ::sched_getaffinity,
    .mmap = ::mmap,
    .mprotect = ::mprotect,
    .munmap = ::munmap,
};
