// The native methods of the Java class com.zela.pkcs11.cryptolib: each
// converts its Java arguments, makes one call of the library's exported API
// and converts the result back.
//
// Every method's body runs inside orvane::guardedEntry, so no C++ exception
// reaches the JVM: an int method then answers -1 and a String method null. When a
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
using zela::jni::javaString;
using zela::jni::TextArg;

namespace {

// The library reads this many key bytes for triple DES.
constexpr std::size_t kTripleDesKeySize = 24;

std::mutex gLibraryLock;

// What a method answers when its body throws.
jint noCode(orvane::EntryFailure)
{
    return -1;
}

jstring noString(orvane::EntryFailure)
{
    return nullptr;
}

// A library call without arguments that answers a code.
template <class Call>
jint codeOf(Call call)
{
    const std::lock_guard<std::mutex> lock(gLibraryLock);
    return static_cast<jint>(call());
}

// A library call without arguments that answers a text the library owns.
template <class Call>
jstring textOf(JNIEnv *env, Call call)
{
    const std::lock_guard<std::mutex> lock(gLibraryLock);
    return javaString(env, call());
}

// A library call over one converted string argument (TextArg or DataArg);
// call takes the argument. -1 when a Java exception is pending.
template <class Arg, class Call>
jint withArg(JNIEnv *env, jstring string, Call call)
{
    Arg arg;
    if (!arg.read(env, string))
        return -1;
    const std::lock_guard<std::mutex> lock(gLibraryLock);
    return static_cast<jint>(call(arg));
}

// The same over two string arguments.
template <class First, class Second, class Call>
jint withArgs(JNIEnv *env, jstring firstString, jstring secondString, Call call)
{
    First first;
    Second second;
    if (!first.read(env, firstString) || !second.read(env, secondString))
        return -1;
    const std::lock_guard<std::mutex> lock(gLibraryLock);
    return static_cast<jint>(call(first, second));
}

// A triple-DES key: its first 24 bytes, or none when it has fewer (the
// library would read past its end), so that the library refuses it.
const unsigned char *tripleDesKey(const TextArg &key)
{
    return key.size() >= kTripleDesKeySize ? key.bytes() : nullptr;
}

} // namespace

// A Java method without arguments answering a text the library owns: one
// definition, so that every such method takes the same lock and guard.
#define JAVA_TEXT_GETTER(method, getter)                                                               \
    extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_##method(JNIEnv *env, jobject) \
    {                                                                                                  \
        return orvane::guardedEntry([&] { return textOf(env, getter); }, noString);                    \
    }

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVersion(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return javaString(env, "2.0.0.1"); }, noString);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_SetTokenType(JNIEnv *env, jobject, jint type,
                                                                              jstring moduleList)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<TextArg>(env, moduleList,
                                    [type](const TextArg &list) { return ZELA_SetTokenType(type, list.text()); });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_GetCardStatus(JNIEnv *, jobject)
{
    return orvane::guardedEntry([&] { return codeOf(ZELA_GetCardStatus); }, noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_GetCardType(JNIEnv *, jobject)
{
    return orvane::guardedEntry([&] { return codeOf(ZELA_GetCardType); }, noCode);
}

// Java callers never open a PKCS#12 file: the path is always empty.
extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_Login(JNIEnv *env, jobject, jstring pin)
{
    return orvane::guardedEntry(
        [&] { return withArg<TextArg>(env, pin, [](const TextArg &text) { return ZELA_Login(text.text(), ""); }); },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_Logout(JNIEnv *, jobject)
{
    return orvane::guardedEntry([&] { return codeOf(ZELA_Logout); }, noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_ChangePIN(JNIEnv *env, jobject, jstring oldPin,
                                                                           jstring newPin)
{
    return orvane::guardedEntry(
        [&] {
            return withArgs<TextArg, TextArg>(env, oldPin, newPin, [](const TextArg &oldText, const TextArg &newText) {
                return ZELA_ChangePIN(oldText.text(), newText.text());
            });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_SelectCert(JNIEnv *, jobject, jint usage)
{
    return orvane::guardedEntry([&] { return codeOf([usage] { return ZELA_SelectCert(usage); }); }, noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_GetCardCertCount(JNIEnv *, jobject)
{
    return orvane::guardedEntry([&] { return codeOf(ZELA_GetCardCertCount); }, noCode);
}

JAVA_TEXT_GETTER(GetSelectedCertFinger, ZELA_GetCertFinger)

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_SignPKCS7(JNIEnv *env, jobject, jstring data)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<DataArg>(env, data,
                                    [](const DataArg &bytes) { return ZELA_SignPKCS7(bytes.data(), bytes.length()); });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_SignPKCS1(JNIEnv *env, jobject, jstring data)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<DataArg>(env, data,
                                    [](const DataArg &bytes) { return ZELA_SignPKCS1(bytes.data(), bytes.length()); });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_VerifyPKCS7(JNIEnv *env, jobject, jstring message)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<TextArg>(env, message, [](const TextArg &text) { return ZELA_VerifyPKCS7(text.text()); });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_CertEncrypt(JNIEnv *env, jobject, jstring certificate,
                                                                             jstring data)
{
    return orvane::guardedEntry(
        [&] {
            return withArgs<TextArg, DataArg>(env, certificate, data, [](const TextArg &cert, const DataArg &bytes) {
                return ZELA_CertEncrypt(cert.text(), bytes.data(), bytes.length());
            });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_Hash(JNIEnv *env, jobject, jstring data,
                                                                      jint algorithm)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<DataArg>(env, data, [algorithm](const DataArg &bytes) {
                return ZELA_Hash(bytes.data(), bytes.length(), algorithm);
            });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_HashFile(JNIEnv *env, jobject, jstring path,
                                                                          jint number)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<TextArg>(env, path,
                                    [number](const TextArg &text) { return ZELA_HashFile(text.text(), number); });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_SymEncrypt(JNIEnv *env, jobject, jstring key,
                                                                            jstring data)
{
    return orvane::guardedEntry(
        [&] {
            return withArgs<TextArg, DataArg>(env, key, data, [](const TextArg &keyText, const DataArg &bytes) {
                return ZELA_SymEncrypt(tripleDesKey(keyText), bytes.data(), bytes.length());
            });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_SymDecrypt(JNIEnv *env, jobject, jstring key,
                                                                            jstring ciphertext)
{
    return orvane::guardedEntry(
        [&] {
            return withArgs<TextArg, TextArg>(env, key, ciphertext, [](const TextArg &keyText, const TextArg &base64) {
                return ZELA_SymDecrypt(tripleDesKey(keyText), base64.text());
            });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_MakePKCS10(JNIEnv *env, jobject, jint usage, jint bits,
                                                                            jstring commonName)
{
    return orvane::guardedEntry(
        [&] {
            return withArg<TextArg>(env, commonName, [usage, bits](const TextArg &text) {
                return ZELA_MakePKCS10(usage, bits, text.text());
            });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_ImportCert(JNIEnv *env, jobject, jstring certificate,
                                                                            jstring second)
{
    return orvane::guardedEntry(
        [&] {
            return withArgs<TextArg, TextArg>(env, certificate, second,
                                              [](const TextArg &cert, const TextArg &secondText) {
                                                  return ZELA_ImportCert(cert.text(), secondText.text());
                                              });
        },
        noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_GetZELAPKICardInfo(JNIEnv *, jobject)
{
    return orvane::guardedEntry([&] { return codeOf(ZELA_GetZELAPKICardInfo); }, noCode);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zela_pkcs11_cryptolib_GetErrorCode(JNIEnv *, jobject)
{
    return orvane::guardedEntry([&] { return codeOf(ZELA_GetErrorCode); }, noCode);
}

// The card number is a new text of the library's: released after the copy.
extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetGPKICardNo(JNIEnv *env, jobject)
{
    return orvane::guardedEntry(
        [&] {
            const std::lock_guard<std::mutex> lock(gLibraryLock);
            const std::unique_ptr<char, decltype(&std::free)> number(ZELA_GetGPKICardNo(), &std::free);
            return javaString(env, number.get());
        },
        noString);
}

// The getters: ZELA_<same name> as a Java string.

JAVA_TEXT_GETTER(GetSelectedCertB64, ZELA_GetSelectedCertB64)
JAVA_TEXT_GETTER(GetSelectedCertSerial, ZELA_GetSelectedCertSerial)
JAVA_TEXT_GETTER(GetSelectedCertSubject, ZELA_GetSelectedCertSubject)
JAVA_TEXT_GETTER(GetSelectedCertIssuer, ZELA_GetSelectedCertIssuer)
JAVA_TEXT_GETTER(GetSelectedCertNotBefore, ZELA_GetSelectedCertNotBefore)
JAVA_TEXT_GETTER(GetSelectedCertNotAfter, ZELA_GetSelectedCertNotAfter)
JAVA_TEXT_GETTER(GetSelectedCertCN, ZELA_GetSelectedCertCN)
JAVA_TEXT_GETTER(GetPKCS7Data, ZELA_GetPKCS7Data)
JAVA_TEXT_GETTER(GetPKCS1Data, ZELA_GetPKCS1Data)
JAVA_TEXT_GETTER(GetVerifiedContent, ZELA_GetVerifiedContent)
JAVA_TEXT_GETTER(GetVerifiedCertB64, ZELA_GetVerifiedCertB64)
JAVA_TEXT_GETTER(GetVerifiedCertSerial, ZELA_GetVerifiedCertSerial)
JAVA_TEXT_GETTER(GetVerifiedCertSubject, ZELA_GetVerifiedCertSubject)
JAVA_TEXT_GETTER(GetVerifiedCertIssuer, ZELA_GetVerifiedCertIssuer)
JAVA_TEXT_GETTER(GetVerifiedCertNotBefore, ZELA_GetVerifiedCertNotBefore)
JAVA_TEXT_GETTER(GetVerifiedCertNotAfter, ZELA_GetVerifiedCertNotAfter)
JAVA_TEXT_GETTER(GetZELACardSN, ZELA_GetZELACardSN)
JAVA_TEXT_GETTER(GetZELACardType, ZELA_GetZELACardType)
JAVA_TEXT_GETTER(GetBase64CSR, ZELA_GetBase64CSR)
JAVA_TEXT_GETTER(GetBase64MAC, ZELA_GetBase64MAC)
JAVA_TEXT_GETTER(GetErrorMsg, ZELA_GetErrorMsg)
JAVA_TEXT_GETTER(GetHiCertType, ZELA_GetHiCertType)
JAVA_TEXT_GETTER(GetHiCertTailCitizenID, ZELA_GetHiCertTailCitizenID)
JAVA_TEXT_GETTER(GetHiCertUniformOrganizationID, ZELA_GetHiCertUniformOrganizationID)
JAVA_TEXT_GETTER(GetCardPriSec, ZELA_GetCardPriSec)
JAVA_TEXT_GETTER(GetCertEncryptedData, ZELA_GetCertEncryptedData)
JAVA_TEXT_GETTER(GetHashedData, ZELA_GetHashedData)
JAVA_TEXT_GETTER(GetSymEncryptedData, ZELA_GetSymEncryptedData)
JAVA_TEXT_GETTER(GetSymDecryptedData, ZELA_GetSymDecryptedData)
