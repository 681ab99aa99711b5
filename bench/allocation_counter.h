// The count of operator new calls, in a program that links allocation_counter.cpp.
#pragma once
#include <cstdint>

uint64_t AllocationCount();
