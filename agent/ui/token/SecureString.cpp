/*
 * Owns a secret text in a heap buffer that is overwritten before it is freed. Moving hands over
 * the buffer itself, so no second copy of the secret arises.
 */
#include "SecureString.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

// The extra char is zero from make_unique and ends the text for c_str().
SecureString::SecureString(std::string_view text) : data_(std::make_unique<char[]>(text.size() + 1)), size_(text.size())
{
    std::memcpy(data_.get(), text.data(), text.size());
}

SecureString::~SecureString()
{
    clear();
}

SecureString::SecureString(SecureString&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0))
{
}

SecureString& SecureString::operator=(SecureString&& other) noexcept
{
    // Without this test a move to itself would wipe the secret.
    if (this != &other) {
        clear();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecureString::clear()
{
    // Must come before reset(); a plain memset ahead of a free could be optimized away.
    if (data_)
        OPENSSL_cleanse(data_.get(), size_);
    data_.reset();
    size_ = 0;
}
