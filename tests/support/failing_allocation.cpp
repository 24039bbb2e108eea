// SPDX-License-Identifier: MIT
#include "tests/support/failing_allocation.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <new>
#include <stdexcept>
#include <string>

// AddressSanitizer and ThreadSanitizer own malloc themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRIBJOIN_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRIBJOIN_SANITIZER_OWNS_MALLOC 1
#endif
#endif

namespace {

// Atomic, since the expander's worker threads allocate too: the count stays
// exact, though which thread makes the failing allocation depends on timing.
std::atomic<bool> g_armed = false;
std::atomic<long> g_count = 0;
std::atomic<long> g_failAt = -1;
std::atomic<bool> g_failAfter = false;
std::atomic<long long> g_bytes = 0;

std::atomic<bool> g_libraryArmed = false;
std::atomic<long> g_libraryCount = 0;
std::atomic<long> g_libraryFailAt = -1;
std::atomic<bool> g_libraryFailAfter = false;
std::atomic<std::uintptr_t> g_libraryBegin = 0;
std::atomic<std::uintptr_t> g_libraryEnd = 0;

// Whether the allocation with index `index` is one to fail.
bool Fails(long index, long failAt, bool andAfter) {
    return failAt >= 0 && (index == failAt || (andAfter && index > failAt));
}

// Counts an allocation while armed, failing the one chosen, and otherwise
// takes it from malloc, or from aligned_alloc for an `alignment` beyond it.
void* Allocate(std::size_t size, std::size_t alignment = 0) {
    if (g_armed) {
        g_bytes += static_cast<long long>(size);
        if (Fails(g_count++, g_failAt, g_failAfter))
            throw std::bad_alloc();
    }
    void* block =
        alignment != 0 ? std::aligned_alloc(alignment, size) : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

struct CodeRange {
    const char* name;
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// Finds the executable segment of the loaded library named like range->name.
int FindLibrary(dl_phdr_info* info, std::size_t, void* data) {
    auto* range = static_cast<CodeRange*>(data);
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, range->name) == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            range->begin = info->dlpi_addr + segment.p_vaddr;
            range->end = range->begin + segment.p_memsz;
            return 1;
        }
    }
    return 0;
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
// The aligned forms; the library's own array and nothrow forms call these.
void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    if (rounded < size)
        throw std::bad_alloc();
    return Allocate(rounded, align);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

#ifndef GRIBJOIN_SANITIZER_OWNS_MALLOC
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);

namespace {

// Whether the library allocation made from `caller` is one to fail: only a
// call from the armed library's code is counted.
bool LibraryCallFails(const void* caller) {
    if (!g_libraryArmed)
        return false;
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    return address >= g_libraryBegin && address < g_libraryEnd &&
           Fails(g_libraryCount++, g_libraryFailAt, g_libraryFailAfter);
}

} // namespace

// Every malloc and calloc of the program comes here and goes on to the C
// library's own (liblzma and libzstd ask for zeroed memory with calloc).
extern "C" void* malloc(std::size_t size) noexcept {
    if (LibraryCallFails(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    if (LibraryCallFails(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
#endif

namespace allocation_faults {

void Arm(long failAt, Shortage shortage) {
    g_count = 0;
    g_bytes = 0;
    g_failAt = failAt;
    g_failAfter = shortage == Shortage::fromThenOn;
    g_armed = true;
}

long Disarm() {
    g_armed = false;
    return g_count;
}

long long AllocatedBytes() {
    return g_bytes;
}

bool LibraryMallocSupported() {
#ifdef GRIBJOIN_SANITIZER_OWNS_MALLOC
    return false;
#else
    return true;
#endif
}

void ArmLibraryMalloc(const char* libraryName, long failAt, Shortage shortage) {
    CodeRange range{libraryName};
    dl_iterate_phdr(FindLibrary, &range);
    if (range.begin == 0)
        throw std::runtime_error(std::string(libraryName) + " is not loaded");
    g_libraryBegin = range.begin;
    g_libraryEnd = range.end;
    g_libraryCount = 0;
    g_libraryFailAt = failAt;
    g_libraryFailAfter = shortage == Shortage::fromThenOn;
    g_libraryArmed = true;
}

long DisarmLibraryMalloc() {
    g_libraryArmed = false;
    return g_libraryCount;
}

} // namespace allocation_faults
