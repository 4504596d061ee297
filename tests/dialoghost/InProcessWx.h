#pragma once
// The dialog library started in the test process, as dialoghost starts it;
// without a display the tests skip.
#include <functional>

#include <gtest/gtest.h>

#include "dialogs/wxTinyDialog.h"

namespace orvane::test {

class InProcessWx : public ::testing::Test {
protected:
    void SetUp() override;
};

// Runs dialog's Run() with steps queued to run inside its modal loop; the
// steps must end the dialog. Answers the code it left.
int runWith(wxTinyDialog& dialog, const std::function<void()>& steps);

} // namespace orvane::test
