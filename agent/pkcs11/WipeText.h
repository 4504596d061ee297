#pragma once
// Overwrites a text that held a secret (a PIN, a key, the shared
// peer-authentication text) before it is emptied.
#include <string>

#include <openssl/crypto.h>

inline void wipeText(std::string& text) {
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}
