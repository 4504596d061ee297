/*
 * Gives the picture pointers declared in Images.h their values, each one the address of an XPM
 * array compiled in through its own include. The pixel data is not copied here, so whoever draws a
 * picture reads the shared array and must not free it. Including Images.h is essential: a const at
 * namespace scope is private to its source file unless an extern declaration comes first, and
 * without that the other sources would fail to link.
 */
#include "Images.h"

#include "xpm/BSP_1.xpm"
#include "xpm/BSP_2.xpm"
#include "xpm/backgroun.xpm"
#include "xpm/btn_c.xpm"
#include "xpm/empty.xpm"
#include "xpm/footer_logo.xpm"
#include "xpm/m_button_1.xpm"
#include "xpm/m_button_2.xpm"
#include "xpm/module.xpm"
#include "xpm/pwd_UC.xpm"
#include "xpm/pwd_back.xpm"
#include "xpm/pwd_back_big_MAC.xpm"
#include "xpm/pwd_bg.xpm"
#include "xpm/pwd_bg_ch2.xpm"
#include "xpm/pwd_bg_ch_morvale.xpm"
#include "xpm/pwd_bg_s_morvale.xpm"
#include "xpm/pwd_letter.xpm"
#include "xpm/pwd_number.xpm"
#include "xpm/pwd_number_big_MAC.xpm"
#include "xpm/pwd_ok_MAC.xpm"
#include "xpm/pwd_renew.xpm"
#include "xpm/viewdata.xpm"

namespace xpm {

const Data BSP_1 = BSP_1_xpm;
const Data BSP_2 = BSP_2_xpm;
const Data backgroun = backgroun_xpm;
const Data btn_c = btn_c_xpm;
const Data empty = empty_xpm;
const Data footer_logo = footer_logo_xpm;
const Data m_button_1 = m_button_1_xpm;
const Data m_button_2 = m_button_2_xpm;
const Data module = module_xpm;
const Data pwd_UC = pwd_UC_xpm;
const Data pwd_back = pwd_back_xpm;
const Data pwd_back_big_MAC = pwd_back_big_MAC_xpm;
const Data pwd_bg = pwd_bg_xpm;
const Data pwd_bg_ch2 = pwd_bg_ch2_xpm;
const Data pwd_bg_ch_morvale = pwd_bg_ch_morvale_xpm;
const Data pwd_bg_s_morvale = pwd_bg_s_morvale_xpm;
const Data pwd_letter = pwd_letter_xpm;
const Data pwd_number = pwd_number_xpm;
const Data pwd_number_big_MAC = pwd_number_big_MAC_xpm;
const Data pwd_ok_MAC = pwd_ok_MAC_xpm;
const Data pwd_renew = pwd_renew_xpm;
const Data viewdata = viewdata_xpm;

} // namespace xpm
