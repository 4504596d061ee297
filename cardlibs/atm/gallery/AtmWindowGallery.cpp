#include "AtmWindowGallery.h"

// The framework's window, not the agent's of the same name.
#include "../CInputPINDlg.h"

std::map<std::string, std::function<void()>> withAtmWindows(std::map<std::string, std::function<void()>> windows)
{
    windows.insert({"atm_card_pin", [] { zelaatm::CInputPINDlg().runModal(); }});
    return windows;
}
