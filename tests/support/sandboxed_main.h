// The common main of test programs that run inside a sandbox: enter is
// called before any thread exists, except when ctest only lists the tests.
#ifndef ORVANE_TEST_SUPPORT_SANDBOXED_MAIN_H
#define ORVANE_TEST_SUPPORT_SANDBOXED_MAIN_H

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <iostream>

namespace orvane::test {

inline int sandboxedMain(int argc, char** argv, void (*enter)(), const char* what)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing) {
        try {
            enter();
        } catch (const std::exception& error) {
            std::cerr << "no " << what << ": " << error.what() << "\n";
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace orvane::test

#endif
