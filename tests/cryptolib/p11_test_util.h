// Helpers for tests of the PKCS#11 client layer.
#ifndef ORVANE_TESTS_CRYPTOLIB_P11_TEST_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_P11_TEST_UTIL_H

#include <openssl/err.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "p11/p11.h"

namespace orvane::test {

struct QueuedError {
    unsigned long code = 0;
    std::string text;
};

// The oldest queued entry, taken off the queue as the token engine takes it.
inline QueuedError takeError()
{
    char text[256];
    QueuedError error;
    error.code = PKCS11_get_error(text, sizeof text);
    error.text = text;
    return error;
}

inline bool queueEmpty()
{
    return ERR_peek_error() == 0;
}

// A context with a loaded module and its slot listing, released in the
// order the layer expects: slots, module, context.
class LoadedModule {
public:
    explicit LoadedModule(const std::string &path) : ctx_(PKCS11_CTX_new())
    {
        if (ctx_ == nullptr || PKCS11_CTX_load(ctx_, path.c_str()) != 0) {
            PKCS11_CTX_free(ctx_);
            throw std::runtime_error("cannot load " + path + ": " + takeError().text);
        }
        try {
            relist();
        } catch (...) {
            release();
            throw;
        }
    }
    ~LoadedModule() { release(); }
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    // Releases the slot listing and lists the slots again.
    void relist()
    {
        PKCS11_release_all_slots(ctx_, slots_, nslots_);
        slots_ = nullptr;
        nslots_ = 0;
        if (PKCS11_enumerate_slots(ctx_, &slots_, &nslots_) != 0)
            throw std::runtime_error("cannot list slots: " + takeError().text);
    }

    // The last slot whose token carries the label (what the engine selects).
    PKCS11_SLOT *slot(const std::string &label)
    {
        PKCS11_SLOT *found = PKCS11_find_token_by_label(ctx_, slots_, nslots_, label.c_str());
        if (found == nullptr)
            throw std::runtime_error("no token " + label);
        return found;
    }
    PKCS11_TOKEN *token(const std::string &label) { return slot(label)->token; }

    PKCS11_CTX *ctx() const { return ctx_; }
    PKCS11_SLOT *slots() const { return slots_; }
    unsigned int nslots() const { return nslots_; }

private:
    void release()
    {
        PKCS11_release_all_slots(ctx_, slots_, nslots_);
        PKCS11_CTX_unload(ctx_);
        PKCS11_CTX_free(ctx_);
    }

    PKCS11_CTX *ctx_;
    PKCS11_SLOT *slots_ = nullptr;
    unsigned int nslots_ = 0;
};

} // namespace orvane::test

#endif
