/*
 * Judges the whole text of a field, not just the typed character.
 */
#include "OnlyIntegerValueFormatter.h"

#include <ui/Toolkit.h>

#include "IntegerScan.h"

bool OnlyIntegerValueFormatter::isPartialStringValid(const std::string& partialString) const
{
    if (partialString.empty())
        return true;
    const IntegerScan scan = IntegerScan::of(partialString);
    // "12a" stops the scan at 2, short of its size 3.
    if (scan.found && scan.end == partialString.size())
        return true;
    ui::Toolkit::current().beep();
    return false;
}
