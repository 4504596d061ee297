/*
 * Puts an icon in the desktop's tray and builds its popup from the Menu's items; a choice goes
 * back to Menu::activate() with the item's own id. Without a tray no icon is created, and the null
 * pointer stands for that state from then on.
 */
#include "WxStatusItem.h"

#include <wx/artprov.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/taskbar.h>

#include "WxText.h"

namespace ui {
namespace {

constexpr int kIconSize = 20;

wxBitmapBundle iconOf(const std::string& path)
{
    wxImage image;
    // An empty path, a missing file and an image that does not load all end at wx's stock icon.
    // Loading needs the image handlers that the toolkit registers.
    if (!path.empty() && wxFileExists(fromUtf8(path)) && image.LoadFile(fromUtf8(path)))
        return wxBitmapBundle::FromBitmap(wxBitmap(image.Rescale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH)));
    return wxArtProvider::GetBitmapBundle(wxART_INFORMATION, wxART_OTHER, wxSize(kIconSize, kIconSize));
}

} // namespace

class WxStatusItem::Icon : public wxTaskBarIcon {
public:
    explicit Icon(Menu& menu) : menu_(menu) {}

private:
    wxMenu* CreatePopupMenu() override
    {
        auto* popup = new wxMenu;
        const auto& items = menu_.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const MenuItem& item = items[i];
            if (item.isSeparator()) {
                popup->AppendSeparator();
                continue;
            }
            // The id follows from the position, separators included: items 0 and 2 get
            // wxID_HIGHEST + 1 and + 3. It is unique within one popup.
            const int id = wxID_HIGHEST + 1 + static_cast<int>(i);
            wxString title = fromUtf8(item.title);
            title.Replace("&", "&&"); // no mnemonics
            popup->Append(id, title, wxString(), item.checkable ? wxITEM_CHECK : wxITEM_NORMAL);
            if (item.checkable)
                popup->Check(id, item.checked);
            popup->Bind(
                wxEVT_MENU, [this, itemId = item.id](wxCommandEvent&) { menu_.activate(itemId); }, id);
        }
        return popup;
    }

    Menu& menu_;
};

WxStatusItem::WxStatusItem(const std::string& imagePath, Menu menu) : StatusItem(imagePath, std::move(menu))
{
    if (!wxTaskBarIcon::IsAvailable())
        return;
    // The icon keeps a reference, so it gets the base's menu; the parameter of the same name has
    // been moved from.
    icon_ = new Icon(this->menu());
    icon_->SetIcon(iconOf(imagePath));
}

WxStatusItem::~WxStatusItem()
{
    if (!icon_)
        return;
    icon_->RemoveIcon();
    icon_->Destroy();
}

bool WxStatusItem::isShown() const
{
    return icon_ && icon_->IsIconInstalled();
}

} // namespace ui
