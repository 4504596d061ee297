/*
 * Maps a certificate item number to its column title, its field and its default column width, and
 * orders certificates by the chosen field. The comparator fetches both texts through ItemField and
 * leaves the direction to item_compare. An item outside the six gets an empty title, a null field
 * and width 0.
 */
#include "dialogs/CertInfo.h"

#include "dialogs/wxTinyDialog.h"

wxString CertInfo::ItemLabel(int item)
{
    switch (item) {
    case ITEM_ISSUER: return wxTinyDialog::LanguageText("發行者", "Issuer", "发行者", "発行者");
    case ITEM_OWNER: return wxTinyDialog::LanguageText("憑證持有人", "Owner", "凭证持有人", "持ち主");
    case ITEM_NOTBEFORE: return wxTinyDialog::LanguageText("起始日", "NotBefore", "起始日", "開始日");
    case ITEM_NOTAFTER: return wxTinyDialog::LanguageText("到期日", "NotAfter", "到期日", "満期日");
    case ITEM_EMAIL: return wxTinyDialog::LanguageText("電子信箱", "Email", "电子邮件", "E-メール");
    case ITEM_SN: return wxTinyDialog::LanguageText("序號", "SN", "序号", "番号");
    default: return wxString();
    }
}

const wxString* CertInfo::ItemField(int item) const
{
    switch (item) {
    case ITEM_ISSUER: return &listIssuer;
    case ITEM_OWNER: return &listOwner;
    case ITEM_NOTBEFORE: return &listNotBefore;
    case ITEM_NOTAFTER: return &listNotAfter;
    case ITEM_EMAIL: return &email;
    case ITEM_SN: return &serialNumber;
    default: return nullptr;
    }
}

int CellInfo::DefaultWidth(int item)
{
    // Indexed by the item number, so the order must follow CertInfoItem: ITEM_SN is 5 and gets 80.
    static const int widths[] = {120, 160, 60, 60, 120, 80};
    return item >= 0 && item < 6 ? widths[item] : 0;
}

CellInfo::CellInfo(CertInfo::CertInfoItem cellItem) : item(cellItem), width(DefaultWidth(cellItem)) {}

CellInfo::CellInfo(CertInfo::CertInfoItem cellItem, int cellWidth) : item(cellItem), width(cellWidth) {}

bool CertInfo_Compare::operator()(const CertInfo& a, const CertInfo& b) const
{
    const wxString* x = a.ItemField(item_);
    const wxString* y = b.ItemField(item_);
    // An item outside the six makes every certificate equivalent.
    if (!x || !y)
        return false;
    return item_compare(*x, *y);
}

bool CertInfo_Compare::item_compare(const wxString& x, const wxString& y) const
{
    // wxString::compare orders by character codes, a prefix first.
    const int order = x.compare(y);
    // Descending tests for > 0 instead of negating < 0: a negation would answer true for equal
    // texts and break the strict order std::sort requires.
    return ascending_ ? order < 0 : order > 0;
}
