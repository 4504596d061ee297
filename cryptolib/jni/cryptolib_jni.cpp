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

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertFinger(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetCertFinger); }, noString);
}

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

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertB64(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertB64); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertSerial(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertSerial); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertSubject(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertSubject); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertIssuer(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertIssuer); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertNotBefore(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertNotBefore); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertNotAfter(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertNotAfter); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSelectedCertCN(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSelectedCertCN); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetPKCS7Data(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetPKCS7Data); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetPKCS1Data(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetPKCS1Data); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedContent(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedContent); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedCertB64(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedCertB64); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedCertSerial(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedCertSerial); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedCertSubject(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedCertSubject); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedCertIssuer(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedCertIssuer); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedCertNotBefore(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedCertNotBefore); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetVerifiedCertNotAfter(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetVerifiedCertNotAfter); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetZELACardSN(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetZELACardSN); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetZELACardType(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetZELACardType); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetBase64CSR(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetBase64CSR); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetBase64MAC(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetBase64MAC); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetErrorMsg(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetErrorMsg); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetHiCertType(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetHiCertType); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetHiCertTailCitizenID(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetHiCertTailCitizenID); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetHiCertUniformOrganizationID(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetHiCertUniformOrganizationID); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetCardPriSec(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetCardPriSec); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetCertEncryptedData(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetCertEncryptedData); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetHashedData(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetHashedData); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSymEncryptedData(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSymEncryptedData); }, noString);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zela_pkcs11_cryptolib_GetSymDecryptedData(JNIEnv *env, jobject)
{
    return orvane::guardedEntry([&] { return textOf(env, ZELA_GetSymDecryptedData); }, noString);
}
