// main of the card test programs: each run enters its own PC/SC sandbox
// (namespaces before any thread exists), except when ctest only lists the
// tests.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "support/pcsc_sandbox.h"

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing) {
        try {
            orvane::test::enterPcscNamespaces();
        } catch (const std::exception& error) {
            std::cerr << "no PC/SC sandbox: " << error.what() << "\n";
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
