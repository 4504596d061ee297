/*
 * Adds four entries to a map from a window's name to a function that shows it with sample
 * contents. Nothing is built here: each lambda makes its own window when it is called, fills it in
 * and only then runs it modally, so entries share no state and can be opened repeatedly.
 */
#include "AtmWindowGallery.h"

// The framework's window, not the agent's of the same name.
#include "../CInputPINDlg.h"
#include "../CSelectReader.h"
#include "../TradeCheckDlg.h"

// The map is taken by value and returned extended. insert leaves a name that is already present as
// it was, so a caller's own "atm_card_pin" would win over the one here.
std::map<std::string, std::function<void()>> withAtmWindows(std::map<std::string, std::function<void()>> windows)
{
    windows.insert({"atm_card_pin", [] { zelaatm::CInputPINDlg().runModal(); }});
    windows.insert({"atm_select_reader", [] {
                        zelaatm::CSelectReader window;
                        // Two sample readers, each name ended by a line feed.
                        window.parseItems("Virtual PCD 00 00\nVirtual PCD 00 01\n");
                        window.runModal();
                    }});
    windows.insert({"atm_trade_check", [] {
                        zelaatm::TradeCheckDlg window;
                        window.setEdit1("A123456789");
                        window.setEdit2("0012345678901234");
                        window.runModal();
                    }});
    windows.insert({"atm_trade_check_transfer", [] {
                        zelaatm::TradeCheckDlg window;
                        // This entry sets the four captions as well as the four values;
                        // "atm_trade_check" sets two values and leaves the captions alone.
                        window.setStatic1("交    易    金    額  :");
                        window.setStatic2("交    易    時    間  :");
                        window.setStatic3("入    帳    帳    號  :");
                        window.setStatic4("扣    款    帳    號  :");
                        window.setEdit1("00000000150000");
                        window.setEdit2("20261217093015");
                        window.setEdit3("0123456789012345");
                        window.setEdit4("9876543210987654");
                        window.runModal();
                    }});
    return windows;
}
