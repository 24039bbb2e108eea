// SPDX-License-Identifier: MIT
#include "engine/expansion/worker_thread.h"

#include "platform/core/system_calls.h"

#include <atomic>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t> g_started{0};

std::size_t PageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// The thread's attributes, destroyed on every path.
struct Attributes {
    pthread_attr_t attr;
    Attributes() { pthread_attr_init(&attr); }
    ~Attributes() { pthread_attr_destroy(&attr); }
};

} // namespace

WorkerThread::WorkerThread(void (*run)(void*), void* argument) : m_start{run, argument} {
    const std::size_t guard = PageSize();
    m_stack = Sys().mmap(nullptr, guard + kStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m_stack == MAP_FAILED)
        throw std::bad_alloc();
    // The lowest page stays unreadable, so that an overflow faults instead of
    // writing over whatever lies below. A stack without that page is not
    // used: the kernel refuses the change only when it has no memory left to
    // split the mapping, which is running out of memory like a failed map.
    if (Sys().mprotect(m_stack, guard, PROT_NONE) != 0) {
        Sys().munmap(m_stack, guard + kStackSize);
        throw std::bad_alloc();
    }
    Attributes attributes;
    int error =
        pthread_attr_setstack(&attributes.attr, static_cast<char*>(m_stack) + guard, kStackSize);
    if (error == 0)
        error = pthread_create(&m_thread, &attributes.attr, &WorkerThread::Begin, &m_start);
    if (error != 0) {
        Sys().munmap(m_stack, guard + kStackSize);
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    g_started.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t WorkerThread::Started() {
    return g_started.load(std::memory_order_relaxed);
}

WorkerThread::~WorkerThread() {
    pthread_join(m_thread, nullptr);
    Sys().munmap(m_stack, PageSize() + kStackSize);
}

void* WorkerThread::Begin(void* start) {
    const Start& what = *static_cast<Start*>(start);
    what.run(what.argument);
    return nullptr;
}
