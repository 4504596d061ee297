/*
 * Makes PKCS#12 files that state an arbitrary iteration count, by writing the number into the
 * structure without deriving a key with it. One way decodes a finished file and overwrites its
 * MAC's count, the other assembles a new file around a key bag of filler bytes. Both end in derOf,
 * which turns the OpenSSL object into a string.
 */
#include "support/greedy_pkcs12.h"

#include "orvane/OpenSslPtr.h"
#include "support/nb_files.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace orvane::test {
namespace {

using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;

// Frees the bags along with the stack; sk_PKCS12_SAFEBAG_free would release the stack alone.
void freeBags(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

void freeSafes(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

template <class T>
std::string derOf(const T* object, int (*encode)(const T*, unsigned char**))
{
    // Given a null pointer, the i2d function allocates the buffer itself, so it has to be released
    // with OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    if (length <= 0)
        throw std::runtime_error("cannot encode");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// A shrouded key bag under pbeWithSHAAnd3-KeyTripleDES-CBC of that count.
PKCS12_SAFEBAG* greedyKeyBag(long iterations)
{
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // This only records the salt and the count, so even a huge count costs nothing here; it must
    // fit an int.
    const OsslPtr<X509_ALGOR, X509_ALGOR_free> pbe(
        PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, static_cast<int>(iterations), salt, sizeof salt));
    if (!pbe)
        throw std::runtime_error("PKCS5_pbe_set");
    const std::string sig =
        derElement(0x30, derOf<X509_ALGOR>(pbe.get(), i2d_X509_ALGOR) + derElement(0x04, std::string(32, '\x5a')));
    const auto* in = reinterpret_cast<const unsigned char*>(sig.data());
    X509_SIG* shrouded = d2i_X509_SIG(nullptr, &in, static_cast<long>(sig.size()));
    // The bag takes over the X509_SIG only on success. After a failure it is still owned here, and
    // X509_SIG_free accepts the null of a failed decode.
    PKCS12_SAFEBAG* bag = shrouded != nullptr ? PKCS12_SAFEBAG_create0_pkcs8(shrouded) : nullptr;
    if (bag == nullptr) {
        X509_SIG_free(shrouded);
        throw std::runtime_error("shrouded key bag");
    }
    return bag;
}

} // namespace

std::string withMacIterations(const std::string& pfxDer, long iterations)
{
    const auto* in = reinterpret_cast<const unsigned char*>(pfxDer.data());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &in, static_cast<long>(pfxDer.size())));
    // The count points into p12, so setting it changes the structure that is encoded below.
    const ASN1_INTEGER* count = nullptr;
    if (p12)
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12.get());
    // A MAC of one iteration leaves its count out; the file is made anew.
    if (count == nullptr || ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(count), iterations) != 1)
        throw std::runtime_error("no MAC iteration count to replace");
    return derOf<PKCS12>(p12.get(), i2d_PKCS12);
}

std::string withKeyBagIterations(const std::string& certDer, const std::string& password, long iterations)
{
    const auto* in = reinterpret_cast<const unsigned char*>(certDer.data());
    const OsslPtr<X509, X509_free> cert(d2i_X509(nullptr, &in, static_cast<long>(certDer.size())));
    OsslPtr<STACK_OF(PKCS12_SAFEBAG), freeBags> bags(sk_PKCS12_SAFEBAG_new_null());
    if (!cert || !bags || sk_PKCS12_SAFEBAG_push(bags.get(), PKCS12_SAFEBAG_create_cert(cert.get())) <= 0 ||
        sk_PKCS12_SAFEBAG_push(bags.get(), greedyKeyBag(iterations)) <= 0)
        throw std::runtime_error("bags");
    OsslPtr<STACK_OF(PKCS7), freeSafes> safes(sk_PKCS7_new_null());
    // Packing encodes the bags into the new PKCS7, so the stack keeps its own and frees them
    // itself.
    if (!safes || sk_PKCS7_push(safes.get(), PKCS12_pack_p7data(bags.get())) <= 0)
        throw std::runtime_error("safe");
    const Pkcs12Ptr p12(PKCS12_add_safes(safes.get(), 0));
    // The -1 has the password measured up to its NUL, and the null salt makes OpenSSL draw a
    // random one, so the output differs between calls.
    if (!p12 || PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, 1, EVP_sha256()) != 1)
        throw std::runtime_error("PKCS12 MAC");
    return derOf<PKCS12>(p12.get(), i2d_PKCS12);
}

} // namespace orvane::test
