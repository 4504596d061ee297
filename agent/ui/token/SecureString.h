#pragma once
// Text that holds a secret (a PIN): never copied, and its bytes are
// overwritten with zeros when it is cleared, replaced or destroyed.
#include <cstddef>
#include <memory>
#include <string_view>

class SecureString {
public:
    SecureString() = default;
    explicit SecureString(std::string_view text);
    ~SecureString();

    SecureString(SecureString&& other) noexcept;
    SecureString& operator=(SecureString&& other) noexcept;
    SecureString(const SecureString&) = delete;
    SecureString& operator=(const SecureString&) = delete;

    // NUL-terminated, for the C interfaces that take the secret.
    const char* c_str() const { return data_ ? data_.get() : ""; }
    std::string_view view() const { return {c_str(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear();

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};
