#include "WxTimer.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/timer.h>

namespace ui {

// Owned by WxTimer, except when the WxTimer goes away while the callback
// runs: then it deletes itself once the callback has returned.
class WxTimer::Native : public wxTimer {
public:
    explicit Native(std::function<void()> fn) : fn_(std::move(fn)) {}

    void release()
    {
        Stop();
        if (firing_)
            orphaned_ = true;
        else
            delete this;
    }

private:
    void Notify() override
    {
        firing_ = true;
        fn_();
        firing_ = false;
        if (orphaned_)
            wxTheApp->CallAfter([this] { delete this; }); // not from its own event queue
    }

    std::function<void()> fn_;
    bool firing_ = false;
    bool orphaned_ = false;
};

WxTimer::WxTimer(std::chrono::milliseconds interval, std::function<void()> fn) : native_(new Native(std::move(fn)))
{
    native_->Start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(interval.count(), 1)));
}

WxTimer::~WxTimer()
{
    native_->release();
}

} // namespace ui
