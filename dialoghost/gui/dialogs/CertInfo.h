#pragma once
// The values a caller hands the certificate dialogs: one certificate's ten
// texts, a list column, a message to show, and the list's sort order.
#include <cstddef>

#include <wx/font.h>
#include <wx/string.h>

class CertInfo {
public:
    enum CertInfoItem { ITEM_ISSUER = 0, ITEM_OWNER, ITEM_NOTBEFORE, ITEM_NOTAFTER, ITEM_EMAIL, ITEM_SN };

    // The column title of an item in the current dialog language; empty for
    // an item outside the six.
    static wxString ItemLabel(int item);
    // The field an item shows and sorts on; null for an item outside the six.
    const wxString* ItemField(int item) const;

    wxString owner;
    wxString issuer;
    wxString notBefore;
    wxString notAfter;
    wxString listOwner;
    wxString listNotBefore;
    wxString listNotAfter;
    wxString listIssuer;
    wxString serialNumber;
    wxString email;
};

class CellInfo {
public:
    explicit CellInfo(CertInfo::CertInfoItem item);
    CellInfo(CertInfo::CertInfoItem item, int width);

    // The width of an item's column when none is given; 0 outside the six.
    static int DefaultWidth(int item);

    int item;
    int width;
};

// A view of the caller's message bytes with the font to show them in. The
// record neither copies nor frees the bytes.
class MessageInfo {
public:
    MessageInfo() = default;
    MessageInfo(void* data, std::size_t length, wxFontFamily family, int pointSize)
        : data_(static_cast<const char*>(data)), length_(length), family_(family), pointSize_(pointSize)
    {
    }
    MessageInfo(const MessageInfo&) = default;
    MessageInfo& operator=(const MessageInfo&) = default;
    virtual ~MessageInfo() = default;

    bool HasMessage() const { return data_ != nullptr && length_ > 0; }
    const char* Data() const { return data_; }
    std::size_t Length() const { return length_; }
    wxFontFamily Family() const { return family_; }
    int PointSize() const { return pointSize_; }

private:
    const char* data_ = nullptr;
    std::size_t length_ = 0;
    wxFontFamily family_ = wxFONTFAMILY_MODERN;
    int pointSize_ = 12;
};

// Orders certificates by one item's field, by character codes. Equal fields
// are equivalent in both directions, so it drives std::sort.
class CertInfo_Compare {
public:
    CertInfo_Compare(CertInfo::CertInfoItem item, bool ascending) : item_(item), ascending_(ascending) {}

    CertInfo_Compare& SetComparison(CertInfo::CertInfoItem item)
    {
        item_ = item;
        return *this;
    }
    CertInfo_Compare& SetAscending(bool ascending)
    {
        ascending_ = ascending;
        return *this;
    }

    bool operator()(const CertInfo& a, const CertInfo& b) const;
    bool item_compare(const wxString& x, const wxString& y) const;

private:
    CertInfo::CertInfoItem item_;
    bool ascending_;
};
