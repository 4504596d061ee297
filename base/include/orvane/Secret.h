#pragma once
// Containers for secrets (PINs, passwords, keys, decrypted data). Their
// memory is overwritten with zeros before it is given back, whether the
// container is cleared, grows, is replaced or is destroyed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Overwrites the bytes in a way the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;

// Wipes a plain string's bytes (for copies a caller could not avoid) and
// empties it.
void wipe(std::string& text) noexcept;

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }

    void deallocate(T* data, std::size_t count) noexcept
    {
        wipe(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept
    {
        return false;
    }
};

using SecretBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// A string whose heap buffer is wiped. Short texts live inside the object
// (small-string buffer); the destructor below wipes that too.
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    using Base::Base;
    SecretString() = default;
    explicit SecretString(std::string_view text) : Base(text.data(), text.size()) {}
    SecretString(const SecretString&) = default;
    SecretString(SecretString&&) = default;
    SecretString& operator=(const SecretString&) = default;
    SecretString& operator=(SecretString&&) = default;
    ~SecretString() { wipe(Base::data(), Base::capacity()); }

    std::string_view view() const noexcept { return {Base::data(), Base::size()}; }
};

// Wipes a plain string when the scope ends, however it ends: for a secret
// taken by value that must be handed on as a plain string.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
    ~WipeOnExit() { wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& text_;
};

} // namespace orvane
