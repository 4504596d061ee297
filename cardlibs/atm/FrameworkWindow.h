#pragma once
// What every window of the card framework shares: its title, no close box,
// a fixed content size and the screen origin as its place.
#include <ui/WindowSpec.h>

namespace zelaatm {

inline ui::WindowSpec frameworkWindowSpec(ui::Size content, int cancelCode)
{
    ui::WindowSpec spec;
    spec.title = "VEXO 身分識別中心";
    spec.content = content;
    spec.closable = false;
    spec.cancelCode = cancelCode;
    spec.placement = ui::WindowSpec::Placement::ScreenOrigin;
    return spec;
}

} // namespace zelaatm
