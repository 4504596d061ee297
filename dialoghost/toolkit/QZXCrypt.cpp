// Library state: initialisation, release and algorithm aliases.
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslProviders.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>


int NID_ms_scard_logon = 0;
int NID_szOID_SUBJECT_DIR_ATTRS = 0;
int NID_szTailOfCitizenID = 0;
int NID_szSUBJECTTYPE = 0;
int NID_szORGANIZATIONID = 0;
int NID_szCardRank = 0;
int NID_szEntityOID = 0;
int NID_szEmail = 0;
int NID_szCDCEmpID = 0;
int NID_szCMCData = 0;
int NID_szAppleMerchantID = 0;

namespace {

int qzcryptinit = 0;

struct Identifier {
    int* nid;
    const char* oid;
    const char* shortName; // NULL: the identifier text
    const char* longName;
};

const Identifier kIdentifiers[] = {
    {&NID_ms_scard_logon, "1.3.6.1.4.1.311.20.2.2", "msSmartcardLogin", "Microsoft Smartcardlogin"},
    {&NID_szOID_SUBJECT_DIR_ATTRS, "2.5.29.9", "subjectDirectoryAttributes", "X509v3 Subject Directory Attributes"},
    {&NID_szTailOfCitizenID, "2.16.886.1.100.2.51", nullptr, nullptr},
    {&NID_szSUBJECTTYPE, "2.16.886.1.100.2.1", nullptr, nullptr},
    {&NID_szORGANIZATIONID, "2.16.886.1.100.2.101", nullptr, nullptr},
    {&NID_szCardRank, "2.16.886.1.100.2.2", nullptr, nullptr},
    {&NID_szEntityOID, "2.16.886.1.100.2.102", nullptr, nullptr},
    {&NID_szEmail, "1.2.840.113549.1.9.1", "Email", "emailAddress"},
    {&NID_szCDCEmpID, "2.16.886.1.100.2.202", nullptr, nullptr},
    {&NID_szCMCData, "1.3.6.1.5.5.7.12.2", "msCMCData", "Microsoft CMC data"},
    {&NID_szAppleMerchantID, "1.2.840.113635.100.6.32", "appleMerchantID", "Apple Pay Merchant Identifier"},
};

// OpenSSL refuses to register an identifier twice; one it already knows
// (built in, or registered by an earlier initialisation) keeps its number.
int registerIdentifier(const Identifier& id)
{
    const int known = OBJ_txt2nid(id.oid);
    if (known != NID_undef)
        return known;
    return OBJ_create(id.oid, id.shortName ? id.shortName : id.oid, id.longName ? id.longName : id.oid);
}

// Alias names an algorithm is also known by.
struct Aliases {
    int nid;
    const char* name;
    const char* aliases[4];
};

const Aliases kDigestAliases[] = {
    {NID_md5, "MD5", {"ssl2-md5", "ssl3-md5"}},
    {NID_sha1, "SHA1", {"ssl3-sha1"}},
    {NID_sha1, "RSA-SHA1", {"RSA-SHA1-2"}},
    {NID_dsa, "DSA-SHA1", {"DSA-SHA1-old", "DSS1", "dss1"}},
    {NID_ripemd160, "RIPEMD160", {"ripemd", "rmd160"}},
};

const Aliases kCipherAliases[] = {
    {NID_des_cbc, "DES-CBC", {"DES", "des"}},
    {NID_idea_cbc, "IDEA-CBC", {"IDEA", "idea"}},
    {NID_rc2_cbc, "RC2-CBC", {"RC2", "rc2"}},
    {NID_des_ede3_cbc, "DES-EDE3-CBC", {"DES3", "des3"}},
    {NID_desx_cbc, "DESX-CBC", {"DESX", "desx"}},
    {NID_bf_cbc, "BF-CBC", {"BF", "bf", "blowfish"}},
    {NID_cast5_cbc, "CAST5-CBC", {"CAST", "cast", "CAST-cbc", "cast-cbc"}},
    {NID_rc5_cbc, "RC5-CBC", {"rc5", "RC5"}},
};

template <std::size_t N>
void addAliases(const Aliases (&table)[N], int nid, int space)
{
    for (const Aliases& entry : table) {
        if (entry.nid != nid)
            continue;
        for (const char* alias : entry.aliases) {
            if (alias != nullptr)
                OBJ_NAME_add(alias, space | OBJ_NAME_ALIAS, entry.name);
        }
    }
}

} // namespace

void QZXCryptInitialize(void)
{
    if (qzcryptinit)
        return;
    qzcryptinit = 1;
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
                        nullptr);
    orvane::loadDefaultAndLegacyProviders();
    for (const Identifier& id : kIdentifiers)
        *id.nid = registerIdentifier(id);
    // Every string type but BMPString.
    ASN1_STRING_set_default_mask(~0x800UL);
    // OpenSSL's generator seeds itself from the kernel; nothing weaker is
    // mixed into it.
}

// OpenSSL 3 cleans its tables up at exit by itself; tearing it down here
// would leave it unusable for the rest of the process. The identifiers
// stay registered and keep their numbers.
void QZXCryptRelease(void)
{
    if (!qzcryptinit)
        return;
    ERR_clear_error();
    qzcryptinit = 0;
}

void QZXCryptAddDigest(const void* digest)
{
    const auto* md = static_cast<const EVP_MD*>(digest);
    if (md == nullptr)
        return;
    EVP_add_digest(md);
    addAliases(kDigestAliases, EVP_MD_get_type(md), OBJ_NAME_TYPE_MD_METH);
}

void QZXCryptAddCipher(const void* cipher)
{
    const auto* c = static_cast<const EVP_CIPHER*>(cipher);
    if (c == nullptr)
        return;
    EVP_add_cipher(c);
    addAliases(kCipherAliases, EVP_CIPHER_get_nid(c), OBJ_NAME_TYPE_CIPHER_METH);
}

const char* qzxShortName(int nid)
{
    if (nid == NID_undef)
        return nullptr;
    if (nid == NID_pkcs9_emailAddress)
        return "Email";
    return OBJ_nid2sn(nid);
}
