/*
 * greyFrame() starts from commonFrame(), so a change to the shared size or close code reaches both
 * kinds of window.
 */
#include "CommonFrame.h"

ui::WindowSpec commonFrame()
{
    ui::WindowSpec spec;
    spec.content = {250, 100};
    spec.closable = true;
    spec.cancelCode = 0;
    return spec;
}

ui::WindowSpec greyFrame(const std::string& title)
{
    ui::WindowSpec spec = commonFrame();
    spec.title = title;
    spec.background = ui::kLightGray;
    spec.floating = true;
    return spec;
}
