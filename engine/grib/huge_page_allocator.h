// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/system_calls.h"

#include <cstddef>
#include <new>
#include <sys/mman.h>

// An allocator for tables of megabytes that are read at random places, such
// as a hash table: a block of at least one huge page is aligned to huge pages
// and the system is asked to back it with them, so that a lookup finds its
// page's address among the processor's few cached translations instead of
// walking the page tables (which in a virtual machine costs twice over).
// Only a request: where the system gives no huge pages, the block stays in
// ordinary ones. Smaller blocks are ordinary allocations. Both come from
// operator new, and raise std::bad_alloc as it does.
template <typename T> class HugePageAllocator {
public:
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20; // x86-64 and arm64 alike

    HugePageAllocator() = default;
    template <typename U> HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePage)
            return static_cast<T*>(::operator new(bytes));
        void* block = ::operator new (bytes, std::align_val_t{kHugePage});
        // Before the block is first written, so its pages come in whole.
        Sys().madvise(block, bytes, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }

    // The unsized forms: sized deallocation is not declared by every
    // compiler in its default mode.
    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) < kHugePage)
            ::operator delete(block);
        else
            ::operator delete (block, std::align_val_t{kHugePage});
    }

    template <typename U> bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};
