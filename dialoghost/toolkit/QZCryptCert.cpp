/*
 * Reads X.509 certificates through OpenSSL: it builds issuer chains, finds the end-entity
 * certificate of a list, checks validity dates and turns key usage, names and times into plain
 * numbers and text. The functions share no state and need no order of calls. Results go out
 * through pointer arguments with a QZX code as the return value, while the leaf lookup returns a
 * pointer borrowed from the list. The self-issued and leaf tests rest on X509_check_issued, which
 * compares names and extensions and verifies no signature.
 */
#include "toolkit/QZCryptCert.h"

#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using StoreCtxPtr = orvane::OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;

using ChainPtr = QzxCertListPtr;

// True when the issuer name matches the certificate's own subject. The signature is not verified,
// so this marks where a chain walk stops and proves nothing about trust.
bool selfIssued(X509* certificate)
{
    return X509_check_issued(certificate, certificate) == X509_V_OK;
}

// X509_cmp compares contents, so a second copy of a certificate at another address counts as
// present.
bool alreadyInChain(STACK_OF(X509) * chain, X509* certificate)
{
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        if (X509_cmp(sk_X509_value(chain, i), certificate) == 0)
            return true;
    }
    return false;
}

// Reads two digits at text[pos] into value when they lie in [low, high].
bool twoDigits(const unsigned char* text, int length, int& pos, int low, int high, int& value)
{
    // The bounds test comes first because ASN.1 string data need not end in a NUL.
    if (pos + 2 > length || !std::isdigit(text[pos]) || !std::isdigit(text[pos + 1]))
        return false;
    value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
    // pos moves on even when the value then turns out to be out of range; callers give up the
    // whole text on false, so that position is not used again.
    pos += 2;
    return value >= low && value <= high;
}

} // namespace

void qzxFreeCertList(STACK_OF(X509) * list)
{
    // Drops one reference per certificate and then frees the stack; sk_X509_free alone would leave
    // those references behind.
    sk_X509_pop_free(list, X509_free);
}

// Asks the store for the issuer of the last certificate added until a self-issued issuer closes
// the chain: leaf, intermediate and root give 3 entries in that order. Without kQzxCompleteChain a
// missing issuer still gives QZX_OK, with the part found so far. The outputs are written only on
// success.
uint32_t qzxCryptGetCertificateChain(X509_STORE* store, X509* certificate, int flags, STACK_OF(X509) * *out, int* count)
{
    if (out == nullptr || certificate == nullptr)
        return QZX_BAD_ARGUMENT;
    ChainPtr chain(sk_X509_new_null());
    StoreCtxPtr context(X509_STORE_CTX_new());
    if (!chain || !context || X509_STORE_CTX_init(context.get(), store, certificate, nullptr) != 1)
        return QZX_NO_MEMORY;
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SMIME_SIGN);
    if (X509_up_ref(certificate) != 1 || sk_X509_push(chain.get(), certificate) <= 0) {
        X509_free(certificate);
        return QZX_NO_MEMORY;
    }
    X509* current = certificate;
    while (true) {
        X509* issuer = nullptr;
        // A certificate met a second time (a cross-certified loop) ends the
        // walk as an issuer that was not found.
        const bool found = X509_STORE_CTX_get1_issuer(&issuer, context.get(), current) == 1;
        if (!found || (alreadyInChain(chain.get(), issuer) && !selfIssued(issuer))) {
            // get1_issuer hands over a reference that a push would pass to the list; here nothing
            // is pushed, so it is released. It is null when no issuer was found, which X509_free
            // accepts.
            X509_free(issuer);
            ERR_clear_error();
            if (flags & kQzxCompleteChain)
                return QZX_ISSUER_NOT_FOUND;
            break;
        }
        if (sk_X509_push(chain.get(), issuer) <= 0) {
            X509_free(issuer);
            return QZX_NO_MEMORY;
        }
        if (selfIssued(issuer))
            break;
        current = issuer;
    }
    // Must come before release(), after which the owner holds no list to count.
    if (count != nullptr)
        *count = sk_X509_num(chain.get());
    *out = chain.release();
    return QZX_OK;
}

uint32_t qzxCryptGetCertificateKeyUsage(X509* certificate, uint32_t* word)
{
    if (word == nullptr || certificate == nullptr)
        return QZX_BAD_ARGUMENT;
    *word = 0;
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    // A missing, repeated or undecodable extension makes X509_get_ext_d2i return null, so all
    // three end as QZX_ABSENT with *word at 0.
    if (usage == nullptr) {
        ERR_clear_error();
        return QZX_ABSENT;
    }
    const int length = ASN1_STRING_length(usage);
    const unsigned char* bits = ASN1_STRING_get0_data(usage);
    // ASN.1 bit 0 is the top bit of the first byte: digitalSignature alone gives 0x80, with
    // keyEncipherment 0xA0. decipherOnly is the top bit of the second byte and becomes 0x8000.
    uint32_t value = length > 0 ? bits[0] : 0;
    if (length > 1)
        value |= static_cast<uint32_t>(bits[1]) << 8;
    ASN1_BIT_STRING_free(usage);
    *word = value;
    return QZX_OK;
}

// The result is borrowed and must not outlive the list's reference. An empty or null list gives
// null, as does a longer one in which every certificate issued something.
X509* qzxCryptGetLeafCert(STACK_OF(X509) * list)
{
    const int count = sk_X509_num(list);
    if (count == 1)
        return sk_X509_value(list, 0);
    for (int i = 0; i < count; ++i) {
        X509* candidate = sk_X509_value(list, i);
        if (candidate == nullptr)
            continue;
        bool issuedSome = false;
        for (int j = 0; j < count && !issuedSome; ++j) {
            X509* other = sk_X509_value(list, j);
            // The inner loop also meets the candidate itself, so a self-issued certificate counts
            // as an issuer: of root and leaf, the root is passed over and the leaf returned.
            issuedSome = other != nullptr && X509_check_issued(candidate, other) == X509_V_OK;
        }
        if (!issuedSome)
            return candidate;
    }
    return nullptr;
}

uint32_t qzxCryptValidateCert(X509* certificate, std::time_t time)
{
    if (certificate == nullptr)
        return QZX_BAD_ARGUMENT;
    const std::time_t at = time != 0 ? time : std::time(nullptr);
    // A malformed bound (-2) fails the check rather than passing it.
    const int fromNow = ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate), at);
    if (fromNow > 0 || fromNow == -2)
        return QZX_CERT_NOT_YET_VALID;
    // A bound equal to the checked time compares as 0, so both ends of the validity period are
    // included.
    const int untilNow = ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate), at);
    if (untilNow == -1 || untilNow == -2)
        return QZX_CERT_EXPIRED;
    return QZX_OK;
}

uint32_t qzxGetCertX509Name(const X509_NAME* name, int, char** out)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
    if (count <= 0)
        return QZX_GENERAL;
    std::string text;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        if (i > 0)
            text += "\r\n";
        const char* shortName = qzxShortName(OBJ_obj2nid(object));
        if (shortName != nullptr) {
            text += shortName;
        } else {
            // An attribute type unknown here is named by its dotted form.
            char dotted[257] = "";
            OBJ_obj2txt(dotted, sizeof dotted, object, 1);
            text += dotted;
        }
        text += "=";
        // BMPString has two bytes per character and is converted to UTF-8; other types are copied
        // byte for byte. A failed conversion leaves the value empty.
        if (ASN1_STRING_type(value) == V_ASN1_BMPSTRING) {
            unsigned char* utf8 = nullptr;
            const int length = ASN1_STRING_to_UTF8(&utf8, value);
            if (length > 0)
                text.append(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
        } else {
            text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<std::size_t>(ASN1_STRING_length(value)));
        }
    }
    char* copy = static_cast<char*>(QZCryptMemAlloc(text.size() + 1));
    if (copy == nullptr)
        return QZX_NO_MEMORY;
    std::memcpy(copy, text.data(), text.size());
    *out = copy;
    return QZX_OK;
}

// The UTCTime "240131120000Z" gives "20240131120000+0000". A zone offset is copied to the output
// and not applied to the time.
uint32_t qzxGetCertTimeFormat(const ASN1_TIME* time, int, char* out)
{
    if (time == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    const int type = ASN1_STRING_type(time);
    const int length = ASN1_STRING_length(time);
    const unsigned char* text = ASN1_STRING_get0_data(time);
    int pos = 0, century = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The minimum lengths are those of the forms without seconds: yymmddhhmmZ has 11 characters
    // and yyyymmddhhmmZ has 13.
    if (type == V_ASN1_UTCTIME && length >= 11) {
        int peek = 0;
        if (!twoDigits(text, length, peek, 0, 99, year))
            return QZX_BAD_ENCODING;
        // The year was read through peek, so pos still stands on it for the common parse below. 49
        // gives 2049 and 50 gives 1950.
        century = year >= 50 ? 19 : 20;
    } else if (type == V_ASN1_GENERALIZEDTIME && length >= 13) {
        if (!twoDigits(text, length, pos, 0, 99, century))
            return QZX_BAD_ENCODING;
    } else {
        return QZX_BAD_ENCODING;
    }
    if (!twoDigits(text, length, pos, 0, 99, year) || !twoDigits(text, length, pos, 1, 12, month) ||
        !twoDigits(text, length, pos, 1, 31, day) || !twoDigits(text, length, pos, 0, 23, hour) ||
        !twoDigits(text, length, pos, 0, 59, minute))
        return QZX_BAD_ENCODING;
    // Seconds may be left out only when a zone follows; text that ends after the minutes is
    // refused.
    const bool zoneNext = pos < length && (text[pos] == 'Z' || text[pos] == '+' || text[pos] == '-');
    if (!zoneNext && !twoDigits(text, length, pos, 0, 59, second))
        return QZX_BAD_ENCODING;
    char sign = '+';
    int offsetHours = 0, offsetMinutes = 0;
    if (pos < length && text[pos] == 'Z') {
        ++pos;
    } else if (pos < length && (text[pos] == '+' || text[pos] == '-')) {
        sign = static_cast<char>(text[pos++]);
        if (!twoDigits(text, length, pos, 0, 12, offsetHours) || !twoDigits(text, length, pos, 0, 59, offsetMinutes))
            return QZX_BAD_ENCODING;
    }
    // Leftover characters, such as fractional seconds, make the time malformed.
    if (pos != length)
        return QZX_BAD_ENCODING;
    std::snprintf(out, 20, "%04d%02d%02d%02d%02d%02d%c%02d%02d", century * 100 + year, month, day, hour, minute, second,
                  sign, offsetHours, offsetMinutes);
    return QZX_OK;
}
