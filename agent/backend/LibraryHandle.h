#pragma once
// Owns one handle of a library loaded with dlopen and releases it (dlclose)
// when it goes: one release per successful load.
#include <dlfcn.h>

#include <string>

class LibraryHandle {
public:
    LibraryHandle() = default;
    // Loads the library at an absolute path; invalid when the load failed.
    LibraryHandle(const std::string& path, int flags) : handle_(::dlopen(path.c_str(), flags)) {}
    LibraryHandle(LibraryHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    LibraryHandle& operator=(LibraryHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    ~LibraryHandle() { close(); }

    bool valid() const { return handle_ != nullptr; }
    // The address of an exported name, or null when the library lacks it.
    void* symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

private:
    void close()
    {
        if (handle_)
            ::dlclose(handle_);
        handle_ = nullptr;
    }

    void* handle_ = nullptr;
};
