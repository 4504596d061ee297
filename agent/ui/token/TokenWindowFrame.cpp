/*
 * Fills one window specification with the settings that the token windows share.
 */
#include "TokenWindowFrame.h"

ui::WindowSpec tokenWindowFrame(ui::Size content, int cancelCode, bool floating)
{
    ui::WindowSpec spec;
    spec.content = content;
    spec.closable = false;
    spec.cancelCode = cancelCode;
    spec.floating = floating;
    return spec;
}
