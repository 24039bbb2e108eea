// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

// A thread on a small stack of its own, mapped when the thread starts and
// unmapped once it has ended. The C library would give a thread 8 MiB of
// address space for its stack and keep it for reuse after the thread ends:
// under an address-space limit that is memory a decoder on the remaining
// thread may need once the workers have given up.
class WorkerThread {
public:
    static constexpr std::size_t kStackSize = 1 << 20;

    // Runs `run(argument)` on a new thread. Raises std::system_error when the
    // thread cannot start, std::bad_alloc when its stack cannot be mapped.
    WorkerThread(void (*run)(void*), void* argument);
    // Waits for the thread to end.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // How many threads this process started so far: the cost of starting
    // workers shows in it.
    static std::uint64_t Started();

private:
    struct Start {
        void (*run)(void*);
        void* argument;
    };
    static void* Begin(void* start);

    Start m_start;
    void* m_stack = nullptr; // the guard page and the stack above it
    pthread_t m_thread{};
};
