// Makes operator new fail on this thread as it does when memory runs out.
// The test program's operator new (failing_allocation.cpp) takes the place
// of the C++ library's for every library of the process.
#ifndef ORVANE_TESTS_CRYPTOLIB_FAILING_ALLOCATION_H
#define ORVANE_TESTS_CRYPTOLIB_FAILING_ALLOCATION_H

namespace orvane::test {

void failAllocations(bool fail);

} // namespace orvane::test

#endif
