// The native methods of the Java class com.zela.pkcs11.cryptolib: each
// converts its Java arguments, makes one call of the library's exported API
// and converts the result back.
//
// Every method runs inside orvane::guardedEntry, so no C++ exception reaches
// the JVM: an int method then answers -1 and a String method null. When a
// conversion leaves a Java exception pending, the method returns at once
// without calling the library and the exception reaches the caller.
//
// The library keeps one state per process and its getters hand out its own
// buffers, which the next call may free. One lock therefore covers each
// library call together with the copy of its result, so that threads that do
// not serialise their calls cannot read a buffer another call is releasing.
// The methods never use their second argument: they bind the same way to
// static and to instance methods.
#include <jni.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "api/zela_api.h"
#include "jni/JniText.h"
#include "orvane/CEntry.h"

using zela::jni::DataArg;
using zela::jni::TextArg;
using zela::jni::javaString;

namespace {

constexpr jint kFailed = -1;
// The library reads this many key bytes for triple DES.
constexpr std::size_t kTripleDesKeySize = 24;

std::mutex gLibraryLock;

template <class Body>
jint guardedInt(Body &&body)
{
    return orvane::guardedEntry(std::forward<Body>(body),
                                [](orvane::EntryFailure) { return kFailed; });
}

template <class Body>
jstring guardedString(Body &&body)
{
    return orvane::guardedEntry(std::forward<Body>(body),
                                [](orvane::EntryFailure) { return jstring{nullptr}; });
}

// A library call without arguments that answers a code.
template <class Call>
jint libraryCode(Call call)
{
    return guardedInt([&] {
        const std::lock_guard<std::mutex> lock(gLibraryLock);
        return static_cast<jint>(call());
    });
}

// A library call without arguments that answers a text the library owns.
template <class Call>
jstring libraryText(JNIEnv *env, Call call)
{
    return guardedString([&] {
        const std::lock_guard<std::mutex> lock(gLibraryLock);
        return javaString(env, call());
    });
}

// A triple-DES key: its first 24 bytes, or none when it has fewer (the
// library would read past its end), so that the library refuses it.
const unsigned char *tripleDesKey(const TextArg &key)
{
    return key.size() >= kTripleDesKeySize ? key.bytes() : nullptr;
}

// A library call over one converted string argument (TextArg or DataArg);
// call takes the argument.
template <class Arg, class Call>
jint withArg(JNIEnv *env, jstring string, Call call)
{
    return guardedInt([&] {
        Arg arg;
        if (!arg.read(env, string))
            return kFailed;
        const std::lock_guard<std::mutex> lock(gLibraryLock);
        return static_cast<jint>(call(arg));
    });
}

// The same over two string arguments.
template <class First, class Second, class Call>
jint withArgs(JNIEnv *env, jstring firstString, jstring secondString, Call call)
{
    return guardedInt([&] {
        First first;
        Second second;
        if (!first.read(env, firstString) || !second.read(env, secondString))
            return kFailed;
        const std::lock_guard<std::mutex> lock(gLibraryLock);
        return static_cast<jint>(call(first, second));
    });
}

}  // namespace

#define ZELA_JNI(name) Java_com_zela_pkcs11_cryptolib_##name

// Methods that answer ZELA_<same name> as a Java string.
#define ZELA_JNI_TEXT_GETTER(name)                                                      \
    extern "C" JNIEXPORT jstring JNICALL ZELA_JNI(name)(JNIEnv * env, jobject)          \
    {                                                                                   \
        return libraryText(env, [] { return ZELA_##name(); });                          \
    }

// Methods without arguments that answer ZELA_<same name>'s code.
#define ZELA_JNI_CODE(name)                                          \
    extern "C" JNIEXPORT jint JNICALL ZELA_JNI(name)(JNIEnv *, jobject) \
    {                                                                \
        return libraryCode([] { return ZELA_##name(); });            \
    }

extern "C" JNIEXPORT jstring JNICALL ZELA_JNI(GetVersion)(JNIEnv *env, jobject)
{
    return guardedString([&] { return javaString(env, "2.0.0.1"); });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(SetTokenType)(JNIEnv *env, jobject, jint type,
                                                         jstring moduleList)
{
    return withArg<TextArg>(env, moduleList, [type](const TextArg &list) {
        return ZELA_SetTokenType(type, list.text());
    });
}

ZELA_JNI_CODE(GetCardStatus)
ZELA_JNI_CODE(GetCardType)

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(Login)(JNIEnv *env, jobject, jstring pin)
{
    // Java callers never open a PKCS#12 file: the path is always empty.
    return withArg<TextArg>(env, pin,
                            [](const TextArg &text) { return ZELA_Login(text.text(), ""); });
}

ZELA_JNI_CODE(Logout)

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(ChangePIN)(JNIEnv *env, jobject, jstring oldPin,
                                                      jstring newPin)
{
    return withArgs<TextArg, TextArg>(env, oldPin, newPin,
                                      [](const TextArg &oldText, const TextArg &newText) {
                                          return ZELA_ChangePIN(oldText.text(), newText.text());
                                      });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(SelectCert)(JNIEnv *, jobject, jint usage)
{
    return libraryCode([usage] { return ZELA_SelectCert(usage); });
}

ZELA_JNI_CODE(GetCardCertCount)

extern "C" JNIEXPORT jstring JNICALL ZELA_JNI(GetSelectedCertFinger)(JNIEnv *env, jobject)
{
    return libraryText(env, [] { return ZELA_GetCertFinger(); });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(SignPKCS7)(JNIEnv *env, jobject, jstring data)
{
    return withArg<DataArg>(env, data, [](const DataArg &bytes) {
        return ZELA_SignPKCS7(bytes.data(), bytes.length());
    });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(SignPKCS1)(JNIEnv *env, jobject, jstring data)
{
    return withArg<DataArg>(env, data, [](const DataArg &bytes) {
        return ZELA_SignPKCS1(bytes.data(), bytes.length());
    });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(Hash)(JNIEnv *env, jobject, jstring data,
                                                 jint algorithm)
{
    return withArg<DataArg>(env, data, [algorithm](const DataArg &bytes) {
        return ZELA_Hash(bytes.data(), bytes.length(), algorithm);
    });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(VerifyPKCS7)(JNIEnv *env, jobject, jstring message)
{
    return withArg<TextArg>(env, message,
                            [](const TextArg &text) { return ZELA_VerifyPKCS7(text.text()); });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(HashFile)(JNIEnv *env, jobject, jstring path,
                                                     jint number)
{
    return withArg<TextArg>(env, path, [number](const TextArg &text) {
        return ZELA_HashFile(text.text(), number);
    });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(MakePKCS10)(JNIEnv *env, jobject, jint usage,
                                                       jint bits, jstring commonName)
{
    return withArg<TextArg>(env, commonName, [usage, bits](const TextArg &text) {
        return ZELA_MakePKCS10(usage, bits, text.text());
    });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(CertEncrypt)(JNIEnv *env, jobject, jstring certificate,
                                                        jstring data)
{
    return withArgs<TextArg, DataArg>(env, certificate, data,
                                      [](const TextArg &cert, const DataArg &bytes) {
                                          return ZELA_CertEncrypt(cert.text(), bytes.data(),
                                                                  bytes.length());
                                      });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(SymEncrypt)(JNIEnv *env, jobject, jstring key,
                                                       jstring data)
{
    return withArgs<TextArg, DataArg>(env, key, data,
                                      [](const TextArg &keyText, const DataArg &bytes) {
                                          return ZELA_SymEncrypt(tripleDesKey(keyText),
                                                                 bytes.data(), bytes.length());
                                      });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(SymDecrypt)(JNIEnv *env, jobject, jstring key,
                                                       jstring ciphertext)
{
    return withArgs<TextArg, TextArg>(env, key, ciphertext,
                                      [](const TextArg &keyText, const TextArg &base64) {
                                          return ZELA_SymDecrypt(tripleDesKey(keyText),
                                                                 base64.text());
                                      });
}

extern "C" JNIEXPORT jint JNICALL ZELA_JNI(ImportCert)(JNIEnv *env, jobject, jstring certificate,
                                                       jstring second)
{
    return withArgs<TextArg, TextArg>(env, certificate, second,
                                      [](const TextArg &cert, const TextArg &secondText) {
                                          return ZELA_ImportCert(cert.text(), secondText.text());
                                      });
}

ZELA_JNI_CODE(GetZELAPKICardInfo)
ZELA_JNI_CODE(GetErrorCode)

// The card number is a new text of the library's: released after the copy.
extern "C" JNIEXPORT jstring JNICALL ZELA_JNI(GetGPKICardNo)(JNIEnv *env, jobject)
{
    return guardedString([&] {
        const std::lock_guard<std::mutex> lock(gLibraryLock);
        const std::unique_ptr<char, decltype(&std::free)> number(ZELA_GetGPKICardNo(), &std::free);
        return javaString(env, number.get());
    });
}

ZELA_JNI_TEXT_GETTER(GetSelectedCertB64)
ZELA_JNI_TEXT_GETTER(GetSelectedCertSerial)
ZELA_JNI_TEXT_GETTER(GetSelectedCertSubject)
ZELA_JNI_TEXT_GETTER(GetSelectedCertIssuer)
ZELA_JNI_TEXT_GETTER(GetSelectedCertNotBefore)
ZELA_JNI_TEXT_GETTER(GetSelectedCertNotAfter)
ZELA_JNI_TEXT_GETTER(GetSelectedCertCN)
ZELA_JNI_TEXT_GETTER(GetPKCS7Data)
ZELA_JNI_TEXT_GETTER(GetPKCS1Data)
ZELA_JNI_TEXT_GETTER(GetVerifiedContent)
ZELA_JNI_TEXT_GETTER(GetVerifiedCertB64)
ZELA_JNI_TEXT_GETTER(GetVerifiedCertSerial)
ZELA_JNI_TEXT_GETTER(GetVerifiedCertSubject)
ZELA_JNI_TEXT_GETTER(GetVerifiedCertIssuer)
ZELA_JNI_TEXT_GETTER(GetVerifiedCertNotBefore)
ZELA_JNI_TEXT_GETTER(GetVerifiedCertNotAfter)
ZELA_JNI_TEXT_GETTER(GetZELACardSN)
ZELA_JNI_TEXT_GETTER(GetZELACardType)
ZELA_JNI_TEXT_GETTER(GetBase64CSR)
ZELA_JNI_TEXT_GETTER(GetBase64MAC)
ZELA_JNI_TEXT_GETTER(GetErrorMsg)
ZELA_JNI_TEXT_GETTER(GetHiCertType)
ZELA_JNI_TEXT_GETTER(GetHiCertTailCitizenID)
ZELA_JNI_TEXT_GETTER(GetHiCertUniformOrganizationID)
ZELA_JNI_TEXT_GETTER(GetCardPriSec)
ZELA_JNI_TEXT_GETTER(GetCertEncryptedData)
ZELA_JNI_TEXT_GETTER(GetHashedData)
ZELA_JNI_TEXT_GETTER(GetSymEncryptedData)
ZELA_JNI_TEXT_GETTER(GetSymDecryptedData)
