#pragma once
// The dialogs' pictures, compiled in as XPM arrays (drawn by draw-images).
// Each name gives the picture of one role; buttons take the size of their
// picture, so the sizes are part of the layout.

namespace xpm {

using Data = const char* const*;

extern const Data pwd_bg;             // 305 x 225
extern const Data pwd_bg_ch_morvale;  // 405 x 393
extern const Data pwd_bg_s_morvale;   // 405 x 270
extern const Data pwd_bg_ch2;         // 305 x 288
extern const Data pwd_ok_MAC;         // 105 x 34
extern const Data pwd_number;         // 27 x 27
extern const Data pwd_letter;         // 27 x 27
extern const Data pwd_renew;          // 54 x 27
extern const Data pwd_UC;             // 27 x 27
extern const Data pwd_back;           // 27 x 27
extern const Data pwd_number_big_MAC; // 55 x 55
extern const Data pwd_back_big_MAC;   // 105 x 55
extern const Data backgroun;          // 248 x 146
extern const Data module;             // 450 x 300
extern const Data m_button_1;         // 87 x 27
extern const Data m_button_2;         // 87 x 27
extern const Data viewdata;           // 80 x 21
extern const Data btn_c;              // 64 x 21
extern const Data BSP_1;              // 398 x 151
extern const Data BSP_2;              // 398 x 151
extern const Data empty;              // 500 x 535
extern const Data footer_logo;        // 140 x 40

} // namespace xpm
