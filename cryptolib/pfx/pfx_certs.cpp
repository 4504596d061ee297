// Certificate inputs of the PFX library: a certificate or a PKCS#7
// SignedData in base64, the end-entity pick and name containment.
#include "pfx/pfx_state.h"

#include <openssl/x509v3.h>

namespace zela::pfx {
namespace {

using BasicConstraintsPtr = orvane::OsslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;

// A certificate without the basic-constraints extension is no CA.
bool isCa(X509 *cert)
{
    BasicConstraintsPtr constraints(
        static_cast<BASIC_CONSTRAINTS *>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
    return constraints && constraints->ca != 0;
}

bool sameEntry(const X509_NAME_ENTRY *a, const X509_NAME_ENTRY *b)
{
    const ASN1_STRING *va = X509_NAME_ENTRY_get_data(a);
    const ASN1_STRING *vb = X509_NAME_ENTRY_get_data(b);
    // The value must match in string type and bytes, so "Li" as a PrintableString is not equal to
    // "Li" as a UTF8String.
    return OBJ_cmp(X509_NAME_ENTRY_get_object(a), X509_NAME_ENTRY_get_object(b)) == 0 &&
           ASN1_STRING_type(va) == ASN1_STRING_type(vb) && ASN1_STRING_cmp(va, vb) == 0;
}

bool holdsEntry(const X509_NAME *name, const X509_NAME_ENTRY *entry)
{
    for (int i = 0; i < X509_NAME_entry_count(name); ++i)
        if (sameEntry(X509_NAME_get_entry(name, i), entry))
            return true;
    return false;
}

} // namespace

// Returns 0 when b holds every entry of a, in whatever order: CN=Li against C=CN, CN=Li gives 0,
// the reverse gives 1. An a without entries also gives 0.
int X509_NAME_sub(const X509_NAME *a, const X509_NAME *b)
{
    for (int i = X509_NAME_entry_count(a) - 1; i >= 0; --i)
        if (!holdsEntry(b, X509_NAME_get_entry(a, i)))
            return 1;
    return 0;
}

// Picks the first non-CA certificate whose subject does not hold its whole issuer name, else the
// last in the list. The result still belongs to certs, so callers must not free it.
X509 *endEntity(STACK_OF(X509) * certs)
{
    const int count = sk_X509_num(certs);
    for (int i = 0; i < count; ++i) {
        X509 *cert = sk_X509_value(certs, i);
        if (X509_NAME_sub(X509_get_issuer_name(cert), X509_get_subject_name(cert)) != 0 && !isCa(cert))
            return cert;
    }
    return sk_X509_value(certs, count - 1);
}

int readCertInput(const char *text, int form, CertInput &input)
{
    const std::vector<unsigned char> der = decodeBase64Text(text);
    const unsigned char *p = der.data();
    const long length = static_cast<long>(der.size());
    if (form == 1) {
        input.cert.reset(der.empty() ? nullptr : d2i_X509(nullptr, &p, length));
        return input.cert ? 0 : fail(kCreateBadCert);
    }
    input.p7.reset(der.empty() ? nullptr : d2i_PKCS7(nullptr, &p, length));
    // The type test comes first because d is a union, and d.sign is meaningful only for
    // SignedData.
    if (!input.p7 || !PKCS7_type_is_signed(input.p7.get()) || input.p7->d.sign == nullptr)
        return fail(kCreateBadPkcs7);
    // The list is borrowed from p7, so it is usable only while input keeps p7.
    input.certs = input.p7->d.sign->cert;
    // OpenSSL counts a null stack as -1, so this covers an absent list as well as an empty one.
    if (sk_X509_num(input.certs) <= 0)
        return fail(kCreateEmptyChain);
    return 0;
}

} // namespace zela::pfx
