#pragma once
// Text that holds a secret (a PIN): never copied, and its bytes are
// overwritten with zeros when it is cleared, replaced or destroyed.
#include <cstddef>
#include <string_view>

#include "orvane/Secret.h"

class SecureString {
public:
    SecureString() = default;
    explicit SecureString(std::string_view text) : text_(text) {}

    SecureString(SecureString&& other) noexcept = default;
    SecureString& operator=(SecureString&& other) noexcept = default;
    SecureString(const SecureString&) = delete;
    SecureString& operator=(const SecureString&) = delete;

    // NUL-terminated, for the C interfaces that take the secret.
    const char* c_str() const { return text_.c_str(); }
    std::string_view view() const { return text_.view(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // Wipes the bytes now, not only when the memory is given back.
    void clear()
    {
        orvane::wipe(text_.data(), text_.capacity());
        text_.clear();
    }

private:
    orvane::SecretString text_;
};
