// PKCS#12 encoding, saving, copying and password change; certificates from
// base64 text or DER.
#include <openssl/err.h>

#include "RSAUtility.h"
#include "orvane/Pkcs12Iterations.h"

// Moves PKCS#12 containers and certificates between OpenSSL objects, DER bytes, base64 text and
// files. Saving and cloning both go through getP12Data, and the certificate readers all end in the
// DER form of getX509. The functions with an output certificate set it only on success.
int RSAUtility::saveP12Cert(PKCS12* p12, const std::string& certFilePath)
{
    const std::optional<Bytes> der = getP12Data(p12);
    if (!der)
        return rsa_code::p12NotEncoded;
    return getCmnUtil().saveFile(certFilePath, *der) ? rsa_code::ok : rsa_code::fileNotSaved;
}

int RSAUtility::changeMima(PKCS12* p12, const orvane::SecretString& oldMima, const orvane::SecretString& newMima)
{
    // The iteration check stands before PKCS12_newpass because that call derives keys with the
    // counts stored in the container itself.
    if (p12 == nullptr || !orvane::pkcs12IterationsBounded(p12, oldMima.c_str()))
        return rsa_code::failed;
    ERR_set_mark();
    // The container is changed in place, so a caller that still needs the old state has to clone
    // it beforehand.
    const int changed = PKCS12_newpass(p12, oldMima.c_str(), newMima.c_str());
    ERR_pop_to_mark();
    return changed == 1 ? rsa_code::ok : rsa_code::failed;
}

P12Ptr RSAUtility::cloneP12Cert(PKCS12* p12)
{
    // Encoding and parsing again gives an object that shares nothing with p12, so each can be
    // changed and freed alone.
    const std::optional<Bytes> der = getP12Data(p12);
    return der ? getP12FromData(*der) : P12Ptr();
}

std::optional<RSAUtility::Bytes> RSAUtility::getP12Data(PKCS12* p12)
{
    if (p12 == nullptr)
        return std::nullopt;
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer, which is copied into data and then
    // freed here.
    const int length = i2d_PKCS12(p12, &der);
    if (length <= 0 || der == nullptr)
        return std::nullopt;
    Bytes data(der, der + length);
    OPENSSL_free(der);
    return data;
}

std::optional<RSAUtility::Bytes> RSAUtility::getEECertData(PKCS12* p12, const orvane::SecretString& mima)
{
    std::optional<CertInfo> info;
    X509Ptr cert;
    EvpPkeyPtr key;
    Bytes der;
    // The container is opened with its key as well, though only the certificate is encoded; the
    // key is released on return.
    if (getCertInfoAndKeeFromP12(p12, mima, info, cert, key) != rsa_code::ok ||
        getX509BinData(cert.get(), der) != rsa_code::ok)
        return std::nullopt;
    return der;
}

std::string RSAUtility::getB64EECertData(PKCS12* p12, const orvane::SecretString& mima)
{
    const std::optional<Bytes> der = getEECertData(p12, mima);
    return der ? getCmnUtil().b64Encode(*der) : std::string();
}

int RSAUtility::getX509(const std::string& b64Cert, X509Ptr& x509Cert)
{
    const std::optional<Bytes> der = getCmnUtil().b64Decode(b64Cert);
    if (!der)
        return rsa_code::failed;
    return getX509(der->data(), der->size(), x509Cert);
}

int RSAUtility::getX509(const unsigned char* x509Data, std::size_t x509DataSize, X509Ptr& x509Cert)
{
    if (x509Data == nullptr || x509DataSize == 0)
        return rsa_code::failed;
    // d2i_X509 moves the pointer it is given, so it works on a copy.
    const unsigned char* in = x509Data;
    ERR_set_mark();
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(x509DataSize)));
    ERR_pop_to_mark();
    if (!cert)
        return rsa_code::failed;
    x509Cert = std::move(cert);
    return rsa_code::ok;
}

unsigned long RSAUtility::getKeyUsageByX509B64Data(const std::string& b64Cert)
{
    X509Ptr cert;
    // A result of 0 can mean unreadable text or a certificate without key usage.
    return getX509(b64Cert, cert) == rsa_code::ok ? getKeyUsage(cert.get()) : 0;
}

unsigned long RSAUtility::getKeyUsageByX509Data(const unsigned char* x509Data, std::size_t x509DataSize)
{
    X509Ptr cert;
    return getX509(x509Data, x509DataSize, cert) == rsa_code::ok ? getKeyUsage(cert.get()) : 0;
}
