// SPDX-License-Identifier: MIT
#pragma once

// Linked into a test program, failing_allocation.cpp replaces the global
// operator new and delete with versions that count the allocations made while
// armed and can make a chosen one throw std::bad_alloc, as when memory runs
// out. It can also count and fail the malloc and calloc calls made from inside
// one shared library (the decompression libraries allocate with them), except
// under AddressSanitizer or ThreadSanitizer, which own malloc themselves.
namespace allocation_faults {

// How many allocations fail: the one chosen, or that one and every one after
// it, as when memory stays short.
enum class Shortage { one, fromThenOn };

// Counts the operator new calls from now on; the one with index `failAt`
// (from 0) throws std::bad_alloc, and with Shortage::fromThenOn every later
// one too. -1 only counts.
void Arm(long failAt = -1, Shortage shortage = Shortage::one);
// Stops counting and returns how many were counted.
long Disarm();
// The bytes asked for by the operator new calls counted since the last Arm.
long long AllocatedBytes();

// Whether malloc calls from a library can be counted and failed here.
bool LibraryMallocSupported();
// Counts the malloc and calloc calls made from code of the loaded library
// whose file name contains `libraryName`; the one with index `failAt` returns
// null, and with Shortage::fromThenOn every later one too.
void ArmLibraryMalloc(const char* libraryName, long failAt = -1, Shortage shortage = Shortage::one);
long DisarmLibraryMalloc();

} // namespace allocation_faults
