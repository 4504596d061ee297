// Java string <-> library text and data conversions.
#include "jni/JniText.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Utf8Text.h"

namespace zela::jni {

namespace {

// Holds the UTF-16 units of a text and wipes them when released: data
// arguments may carry what the caller wants kept secret.
struct WipedUnits {
    std::u16string units;
    ~WipedUnits() { orvane::wipe(units.data(), units.size() * sizeof(char16_t)); }
};

} // namespace

// Going through getBytes gives standard UTF-8. JNI's GetStringUTFChars gives modified UTF-8, where
// U+0000 takes two bytes and a character beyond U+FFFF takes six.
bool utf8Bytes(JNIEnv *env, jstring string, orvane::SecretBytes &out)
{
    out.clear();
    if (string == nullptr)
        return true;
    // Early returns below can run LocalRef destructors with an exception pending; DeleteLocalRef
    // is one of the few JNI calls allowed then.
    const LocalRef stringClass(env, env->GetObjectClass(string));
    if (stringClass.get() == nullptr)
        return false;
    const jmethodID getBytes =
        env->GetMethodID(static_cast<jclass>(stringClass.get()), "getBytes", "(Ljava/lang/String;)[B");
    if (getBytes == nullptr)
        return false;
    const LocalRef charset(env, env->NewStringUTF("UTF-8"));
    if (charset.get() == nullptr)
        return false;
    const LocalRef array(env, env->CallObjectMethod(string, getBytes, charset.get()));
    if (env->ExceptionCheck())
        return false;
    if (array.get() == nullptr)
        return true;
    const auto bytes = static_cast<jbyteArray>(array.get());
    const jsize size = env->GetArrayLength(bytes);
    if (size <= 0)
        return true;
    // The extra byte holds the NUL, and TextArg::size() subtracts it again: "é" has size 2, a
    // 3-byte buffer and a reported size of 2.
    out.resize(static_cast<std::size_t>(size) + 1);
    env->GetByteArrayRegion(bytes, 0, size, reinterpret_cast<jbyte *>(out.data()));
    if (env->ExceptionCheck()) {
        out.clear();
        return false;
    }
    out[static_cast<std::size_t>(size)] = 0;
    return true;
}

orvane::SecretBytes utf16leBytes(const unsigned char *utf8, std::size_t size)
{
    // The destructor wipes the decoded units even if allocating the result throws.
    WipedUnits decoded;
    decoded.units = utf8ToUtf16(std::string_view(reinterpret_cast<const char *>(utf8), size));
    orvane::SecretBytes bytes(decoded.units.size() * 2);
    for (std::size_t i = 0; i < decoded.units.size(); ++i) {
        // Low byte first, by shifts, so the host's byte order doesn't matter: U+1F600 is D83D DE00
        // and becomes 3D D8 00 DE.
        bytes[2 * i] = static_cast<unsigned char>(decoded.units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(decoded.units[i] >> 8);
    }
    return bytes;
}

bool DataArg::read(JNIEnv *env, jstring string)
{
    TextArg text;
    if (!text.read(env, string))
        return false;
    // For a null or empty string this passes null with size 0, a valid empty view.
    bytes_ = utf16leBytes(text.bytes(), text.size());
    // Never hand the library a length that wrapped: such data goes as none.
    if (bytes_.size() > static_cast<std::size_t>(INT_MAX))
        bytes_.clear();
    return true;
}

jstring javaString(JNIEnv *env, const char *text)
{
    if (text == nullptr)
        return nullptr;
    const std::u16string units = utf8ToUtf16(text);
    // Checked before the cast to jsize, a 32-bit signed type; guardedEntry turns the throw into a
    // null answer.
    if (units.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("text too long for a Java string");
    static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is one UTF-16 unit");
    // NewString copies the units, so the result outlives both this buffer and the library's text.
    return env->NewString(reinterpret_cast<const jchar *>(units.data()), static_cast<jsize>(units.size()));
}

} // namespace zela::jni
