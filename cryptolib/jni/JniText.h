// Conversions between Java strings and the library's texts and data, for the
// native methods of com.zela.pkcs11.cryptolib.
//
// Every function that calls back into the JVM reports a pending Java
// exception by returning false (or null); the caller then returns at once
// and lets the exception reach Java.
#ifndef ORVANE_ZELA_JNI_TEXT_H
#define ORVANE_ZELA_JNI_TEXT_H

#include <jni.h>

#include "orvane/Secret.h"

namespace zela::jni {

// A local reference, deleted when it goes out of scope.
class LocalRef {
public:
    LocalRef(JNIEnv *env, jobject object) : env_(env), object_(object) {}
    ~LocalRef()
    {
        if (object_ != nullptr)
            env_->DeleteLocalRef(object_);
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;

    jobject get() const { return object_; }

private:
    JNIEnv *env_;
    jobject object_;
};

// The string's getBytes("UTF-8") followed by a NUL, in a buffer that is wiped
// when released. A null or empty string leaves `out` empty. False when a Java
// exception is pending.
bool utf8Bytes(JNIEnv *env, jstring string, orvane::SecretBytes &out);

// A text argument: the UTF-8 bytes and a NUL, or no text for a null or empty
// string.
class TextArg {
public:
    // False when a Java exception is pending.
    bool read(JNIEnv *env, jstring string) { return utf8Bytes(env, string, bytes_); }
    const char *text() const { return bytes_.empty() ? nullptr : reinterpret_cast<const char *>(bytes_.data()); }
    // The UTF-8 bytes without the NUL.
    const unsigned char *bytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }

private:
    orvane::SecretBytes bytes_;
};

// A data argument: the UTF-16LE bytes of the string's UTF-8 form, two per
// UTF-16 unit. A null or empty string, and one whose bytes would not fit an
// int length, give no data and length 0.
class DataArg {
public:
    // False when a Java exception is pending.
    bool read(JNIEnv *env, jstring string);
    const unsigned char *data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    int length() const { return static_cast<int>(bytes_.size()); }

private:
    orvane::SecretBytes bytes_;
};

// The UTF-16LE bytes of a UTF-8 text; malformed bytes become U+FFFD.
orvane::SecretBytes utf16leBytes(const unsigned char *utf8, std::size_t size);

// A new Java string holding the library's UTF-8 text decoded to UTF-16
// (characters beyond U+FFFF as surrogate pairs, malformed bytes as U+FFFD);
// null for a null text or when the JVM has no memory for it (its exception
// then pending).
jstring javaString(JNIEnv *env, const char *text);

} // namespace zela::jni

#endif
