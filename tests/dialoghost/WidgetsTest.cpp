// The painted widgets and the compiled-in pictures, drawn into memory
// bitmaps and sampled.
#include <map>
#include <memory>

#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "InProcessWx.h"
#include "images/Images.h"
#include "support/process.h"
#include "widgets/DialogFont.h"
#include "widgets/wxBackgroundPanel.h"
#include "widgets/wxDrawStaticText.h"
#include "widgets/wxImageButton.h"

namespace {

using Widgets = orvane::test::InProcessWx;

// A frame with one plain panel to put widgets on; destroyed with the test.
struct Canvas {
    Canvas() : frame(new wxFrame(nullptr, wxID_ANY, "canvas", wxPoint(0, 0), wxSize(700, 500)))
    {
        // The frame owns the panel and the panel owns the widgets put on it, so tests create
        // widgets with new and never delete them.
        panel = new wxPanel(frame.get());
        frame->Show();
    }
    // A wxWidgets top-level window is closed with Destroy(), which lets pending events finish
    // first; a plain delete would not.
    struct Closer {
        void operator()(wxFrame* f) const { f->Destroy(); }
    };
    std::unique_ptr<wxFrame, Closer> frame;
    wxPanel* panel;
};

// The box spanning every pixel of dc's bitmap that is close to colour.
wxRect inkBox(const wxBitmap& bitmap, const wxColour& colour)
{
    const wxImage image = bitmap.ConvertToImage();
    // The box starts inside out, so the first matching pixel sets all four edges. If nothing
    // matches, right stays -1 and an empty rectangle is returned.
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 60 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 60 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 60) {
                // A channel may differ by up to 59, so the softened edges of letters count in
                // part: against pure red, a red value of 196 matches and 195 does not.
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    // The rectangle built from two corners includes both, so a single matching pixel gives a width
    // and height of 1.
    return right < 0 ? wxRect() : wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

TEST_F(Widgets, PicturesHaveTheirTableSizesAsDrawn)
{
    // The key is also the file name without its ending, so a new row needs a picture file of the
    // same name.
    const std::map<std::string, std::pair<xpm::Data, wxSize>> table = {
        {"pwd_bg", {xpm::pwd_bg, {305, 225}}},
        {"pwd_bg_ch_morvale", {xpm::pwd_bg_ch_morvale, {405, 393}}},
        {"pwd_bg_s_morvale", {xpm::pwd_bg_s_morvale, {405, 270}}},
        {"pwd_bg_ch2", {xpm::pwd_bg_ch2, {305, 288}}},
        {"pwd_ok_MAC", {xpm::pwd_ok_MAC, {105, 34}}},
        {"pwd_number", {xpm::pwd_number, {27, 27}}},
        {"pwd_letter", {xpm::pwd_letter, {27, 27}}},
        {"pwd_renew", {xpm::pwd_renew, {54, 27}}},
        {"pwd_UC", {xpm::pwd_UC, {27, 27}}},
        {"pwd_back", {xpm::pwd_back, {27, 27}}},
        {"pwd_number_big_MAC", {xpm::pwd_number_big_MAC, {55, 55}}},
        {"pwd_back_big_MAC", {xpm::pwd_back_big_MAC, {105, 55}}},
        {"backgroun", {xpm::backgroun, {248, 146}}},
        {"module", {xpm::module, {450, 300}}},
        {"m_button_1", {xpm::m_button_1, {87, 27}}},
        {"m_button_2", {xpm::m_button_2, {87, 27}}},
        {"viewdata", {xpm::viewdata, {80, 21}}},
        {"btn_c", {xpm::btn_c, {64, 21}}},
        {"BSP_1", {xpm::BSP_1, {398, 151}}},
        {"BSP_2", {xpm::BSP_2, {398, 151}}},
        {"empty", {xpm::empty, {500, 535}}},
        {"footer_logo", {xpm::footer_logo, {140, 40}}},
    };
    for (const auto& [name, entry] : table) {
        EXPECT_EQ(wxImage(entry.first).GetSize(), entry.second) << name;
        // Measures the picture file with ImageMagick as well, so the compiled-in copy and the file
        // on disk must both agree with the table.
        const std::string drawn = orvane::test::runChecked(
            {"identify", "-format", "%wx%h", std::string(DIALOGHOST_IMAGES) + "/" + name + ".xpm"});
        EXPECT_EQ(drawn, std::to_string(entry.second.x) + "x" + std::to_string(entry.second.y)) << name;
    }
}

TEST_F(Widgets, PictureButtonTakesItsPictureSizeAtTheFirstPaint)
{
    Canvas canvas;
    auto* button = new wxImageButton(canvas.panel, wxID_ANY,
                                     BtnTextInfo(xpm::pwd_ok_MAC, "OK", wxNullFont, wxNullColour, wxNullColour,
                                                 wxPoint(10, 10), wxSize(130, 70), 7));
    // Update() carries out the pending paint at once. The size changes only while painting, so
    // without this call the button would still have the 130 by 70 it was created with.
    button->Update();
    EXPECT_EQ(button->GetSize(), wxSize(105, 34));
    // Unset font, colour and alignment take their defaults.
    EXPECT_EQ(button->GetInfo().align, 2);
    // The button was given a null colour, a null font and alignment 7; reading them back shows the
    // replacements were stored, not just used for drawing.
    EXPECT_EQ(button->GetInfo().textColour, *wxBLACK);
    EXPECT_EQ(button->GetInfo().font, DialogFont(12, wxFONTFAMILY_MODERN));
}

TEST_F(Widgets, LabelOriginByAlignment)
{
    struct Case {
        int align;
        wxSize text;
        wxPoint origin;
    };
    const wxSize area(105, 34);
    // Alignment 1 is left, 2 centred and 3 right. For a text of 40 by 14, right gives 105 - 40 =
    // 65, centred gives 65 / 2 cut to 32, and the height gives (34 - 14) / 2 = 10. A right-aligned
    // text of 150 gives 105 - 150 = -45, while the centred one is held at 0 both ways.
    const Case cases[] = {
        {1, {40, 14}, {0, 10}},  {2, {40, 14}, {32, 10}},
        {3, {40, 14}, {65, 10}}, {3, {150, 14}, {-45, 10}}, // wider than the button: starts left of it
        {2, {150, 40}, {0, 0}},                             // a centred wide label starts at 0
        {7, {41, 14}, {32, 10}},                            // anything else is centred
    };
    for (const Case& c : cases)
        EXPECT_EQ(wxImageButton::LabelOrigin(c.align, area, c.text), c.origin) << c.align;
}

TEST_F(Widgets, BackgroundIsStretchedToThePanelAndHiddenTextsAreNotDrawn)
{
    Canvas canvas;
    auto* panel = new wxBackgroundPanel(canvas.panel, xpm::pwd_bg);
    // The panel is larger than the 305 by 225 picture, so both directions must be stretched.
    panel->SetSize(600, 400);
    std::vector<BgTextInfo> texts = {BgTextInfo(true, "WWWW", *wxRED,
                                                wxFont(20, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD),
                                                wxPoint(200, 200), 0.0)};
    panel->SetDecorativeText(texts);

    wxBitmap bitmap(600, 400);
    {
        // The inner block ends the drawing context, which releases the bitmap before its pixels
        // are read.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        panel->Render(dc);
    }
    const wxImage drawn = bitmap.ConvertToImage();
    // Scaled with the high quality setting; another setting would blend neighbouring pixels
    // differently and could leave the tolerance of 3.
    const wxImage stretched = wxImage(xpm::pwd_bg).Scale(600, 400, wxIMAGE_QUALITY_HIGH);
    // The points lie near the corners and edges, where an unstretched or tiled picture would show,
    // and away from the red text that starts at 200, 200.
    for (const wxPoint at : {wxPoint(5, 5), wxPoint(300, 8), wxPoint(595, 395), wxPoint(599, 0), wxPoint(100, 300)}) {
        EXPECT_NEAR(drawn.GetRed(at.x, at.y), stretched.GetRed(at.x, at.y), 3) << at.x << "," << at.y;
        EXPECT_NEAR(drawn.GetBlue(at.x, at.y), stretched.GetBlue(at.x, at.y), 3) << at.x << "," << at.y;
    }
    EXPECT_FALSE(inkBox(bitmap, *wxRED).IsEmpty());

    texts[0].show = false;
    panel->SetDecorativeText(texts);
    {
        // The bitmap is not cleared this time, so the red letters of the first drawing vanish only
        // if the background covers them again.
        wxMemoryDC dc(bitmap);
        panel->Render(dc);
    }
    EXPECT_TRUE(inkBox(bitmap, *wxRED).IsEmpty());
}

TEST_F(Widgets, DrawStaticTextAlignsAtTheCornerOrInTheMiddle)
{
    Canvas canvas;
    const wxFont font(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    // Alignment 1 starts at the top left corner and 2 centres both ways.
    for (int align : {1, 2}) {
        auto* label =
            new wxDrawStaticText(canvas.panel, wxID_ANY, "MMM", align, wxPoint(0, 0), wxSize(200, 60), font, *wxBLUE);
        wxBitmap bitmap(200, 60);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            // Draws straight into the bitmap, so the result does not depend on when the window is
            // painted.
            label->CenterText("MMM", dc);
        }
        const wxRect ink = inkBox(bitmap, *wxBLUE);
        ASSERT_FALSE(ink.IsEmpty()) << align;
        // The limits leave room for the blank space a font keeps beside and above its capitals.
        if (align == 1) {
            EXPECT_LT(ink.x, 5);
            EXPECT_LT(ink.y, 15);
        } else {
            // The middle of a 200 by 60 area is 100, 30. The height gets the wider tolerance,
            // because capitals do not fill the full line height.
            EXPECT_NEAR(ink.x + ink.width / 2, 100, 4);
            EXPECT_NEAR(ink.y + ink.height / 2, 30, 6);
        }
        label->ShowPaint(false);
        EXPECT_FALSE(label->IsShown());
    }
}

} // namespace
