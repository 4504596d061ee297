/*
 * Builds a window description for toolkit tests, with a fixed 300 by 200 content area and
 * caller-chosen title and closing behaviour.
 */
#pragma once
#include <string>

#include <ui/WindowSpec.h>

namespace orvane::test {

inline ui::WindowSpec testSpec(const std::string& title, bool closable = true, int cancelCode = 9)
{
    ui::WindowSpec spec;
    spec.title = title;
    spec.content = {300, 200};
    spec.closable = closable;
    spec.cancelCode = cancelCode;
    return spec;
}

} // namespace orvane::test
