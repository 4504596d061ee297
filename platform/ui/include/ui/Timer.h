#pragma once

namespace ui {

// A repeating timer on the main thread that fires inside modal loops too.
// Destroying it stops it, also from inside its own callback.
class Timer {
public:
    virtual ~Timer() = default;
};

} // namespace ui
