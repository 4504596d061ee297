// The toolkit defines no C symbol in OpenSSL's name spaces: a routine named
// like one of libcrypto's keeps C++ linkage, so it cannot stand in for the
// library's own when the program is linked or loaded.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// The prefixes OpenSSL's headers declare their functions and data under.
const std::vector<std::string> kOpensslPrefixes = {
    "a2i_",  "AES_",  "ASN1_", "BIO_",   "BN_",      "CMS_",  "CONF_", "CRYPTO_", "d2i_",   "DES_",  "DH_",
    "DSA_",  "EC_",   "ECDH_", "ECDSA_", "ENGINE_",  "ERR_",  "EVP_",  "HMAC",    "i2a_",   "i2d_",  "i2o_",
    "MD5",   "o2i_",  "OBJ_",  "OCSP_",  "OPENSSL_", "OSSL_", "ossl_", "PEM_",    "PKCS12", "PKCS5", "PKCS7",
    "PKCS8", "RAND_", "RSA_",  "SHA",    "SSL_",     "TLS",   "UI_",   "X509",
};

// The defined external symbols of an object file, archive or program whose
// names are not C++ mangled.
std::set<std::string> unmangledDefinitions(const std::string& file, bool dynamic)
{
    std::vector<std::string> argv = {"nm", "--defined-only", "--extern-only", "--format=posix"};
    if (dynamic)
        argv.push_back("-D");
    argv.push_back(file);
    std::istringstream lines(orvane::test::runChecked(argv));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        std::string type;
        // Archive member headers ("member.o:") carry no type.
        if (!(words >> name >> type) || name.back() == ':' || name.rfind("_Z", 0) == 0)
            continue;
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

bool inOpensslNameSpace(const std::string& name, const std::set<std::string>& libcrypto)
{
    if (libcrypto.count(name) != 0)
        return true;
    for (const std::string& prefix : kOpensslPrefixes)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(ToolkitSymbols, NoCSymbolInOpensslsNameSpace)
{
    const std::set<std::string> libcrypto = unmangledDefinitions(LIBCRYPTO_PATH, true);
    ASSERT_NE(libcrypto.count("EVP_DigestInit_ex"), 0u) << "nm read nothing from " << LIBCRYPTO_PATH;
    for (const char* file : {QZXCRYPT_ARCHIVE, DIALOGHOST_PROGRAM}) {
        const std::set<std::string> defined = unmangledDefinitions(file, false);
        ASSERT_NE(defined.count("QZXCrypt_ByteToKey"), 0u) << "nm read nothing from " << file;
        for (const std::string& name : defined)
            EXPECT_FALSE(inOpensslNameSpace(name, libcrypto)) << name << " in " << file;
    }
}

} // namespace
