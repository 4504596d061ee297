#include "orvane/Pkcs12Iterations.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>

namespace orvane {
namespace {

void freeSafes(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

void freeBags(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

using SafesPtr = OsslPtr<STACK_OF(PKCS7), freeSafes>;
using BagsPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), freeBags>;

// An absent count is the default of one.
bool countBounded(const ASN1_INTEGER* count)
{
    std::int64_t value = 1;
    if (count != nullptr && ASN1_INTEGER_get_int64(&value, count) != 1)
        return false;
    return value <= kMostPkcs12Iterations;
}

// The parameters of a password-based algorithm decoded as their structure;
// null when they are not a sequence of that shape.
template <class Params, void (*Free)(Params*)>
OsslPtr<Params, Free> sequenceOf(const ASN1_TYPE* parameter, const ASN1_ITEM* item)
{
    if (parameter == nullptr || parameter->type != V_ASN1_SEQUENCE)
        return nullptr;
    return OsslPtr<Params, Free>(static_cast<Params*>(ASN1_item_unpack(parameter->value.sequence, item)));
}

// PBES2 with PBKDF2, or a PKCS#5 v1 or PKCS#12 PBE: their counts checked.
// Other algorithms are left to OpenSSL, which refuses what it cannot run.
bool algorithmBounded(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr)
        return true;
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    ERR_set_mark();
    bool bounded = true;
    if (nid == NID_pbes2) {
        const auto pbes2 = sequenceOf<PBE2PARAM, PBE2PARAM_free>(algorithm->parameter, ASN1_ITEM_rptr(PBE2PARAM));
        if (pbes2 && pbes2->keyfunc != nullptr && OBJ_obj2nid(pbes2->keyfunc->algorithm) == NID_id_pbkdf2) {
            const auto kdf =
                sequenceOf<PBKDF2PARAM, PBKDF2PARAM_free>(pbes2->keyfunc->parameter, ASN1_ITEM_rptr(PBKDF2PARAM));
            bounded = !kdf || countBounded(kdf->iter);
        }
    } else if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) == 1) {
        const auto pbe = sequenceOf<PBEPARAM, PBEPARAM_free>(algorithm->parameter, ASN1_ITEM_rptr(PBEPARAM));
        bounded = !pbe || countBounded(pbe->iter);
    }
    ERR_pop_to_mark();
    return bounded;
}

bool bagsBounded(const STACK_OF(PKCS12_SAFEBAG) * bags)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            if (!algorithmBounded(algorithm))
                return false;
            break;
        }
        case NID_safeContentsBag:
            if (!bagsBounded(PKCS12_SAFEBAG_get0_safes(bag)))
                return false;
            break;
        default: break;
        }
    }
    return true;
}

// The bags of one safe: read as they are from a plain one; from an encrypted
// one only with a password, once its own count is known to be bounded.
bool safeBounded(PKCS7* safe, const char* password)
{
    BagsPtr bags;
    if (PKCS7_type_is_data(safe)) {
        bags.reset(PKCS12_unpack_p7data(safe));
    } else if (PKCS7_type_is_encrypted(safe)) {
        const PKCS7_ENCRYPT* encrypted = safe->d.encrypted;
        if (encrypted == nullptr || encrypted->enc_data == nullptr || !algorithmBounded(encrypted->enc_data->algorithm))
            return false;
        if (password != nullptr)
            bags.reset(PKCS12_unpack_p7encdata(safe, password, -1));
        // An empty password may also mean none at all, as the parse tries.
        if (!bags && password != nullptr && *password == '\0')
            bags.reset(PKCS12_unpack_p7encdata(safe, nullptr, 0));
    }
    return !bags || bagsBounded(bags.get());
}

} // namespace

bool pkcs12IterationsBounded(const PKCS12* p12, const char* password)
{
    if (p12 == nullptr)
        return false;
    const ASN1_INTEGER* macIterations = nullptr;
    if (PKCS12_mac_present(p12)) {
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
        if (!countBounded(macIterations))
            return false;
    }
    ERR_set_mark();
    const SafesPtr safes(PKCS12_unpack_authsafes(p12));
    bool bounded = true;
    for (int i = 0; bounded && i < sk_PKCS7_num(safes.get()); ++i)
        bounded = safeBounded(sk_PKCS7_value(safes.get(), i), password);
    ERR_pop_to_mark();
    return bounded;
}

} // namespace orvane
