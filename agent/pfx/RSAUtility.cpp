/*
 * Checks the password of a PKCS#12 and turns its certificate into a dictionary of texts. File
 * bytes go through getP12FromData, which also limits the iterations, and then to chkP12Mima for
 * the MAC check. Opening goes through the longest getCertInfoAndKeeFromP12, which the shorter
 * forms call with throwaway owners, and ends in getCertInfo. Decoding, MAC check and parsing each
 * run between an error mark and its removal, so a wrong password or a bad file leaves nothing on
 * OpenSSL's error queue.
 */
#include "RSAUtility.h"

#include "orvane/OpenSslProviders.h"
#include "orvane/Pkcs12Iterations.h"

#include <openssl/err.h>
#include <openssl/sha.h>

// Older PFX files encrypt their bags with RC2 or single DES, which OpenSSL 3
// keeps in its legacy provider; a missing legacy module only costs those files.
RSAUtility::RSAUtility()
{
    orvane::loadDefaultAndLegacyProviders();
}

int RSAUtility::chkP12FileMima(const std::string& filePath, const orvane::SecretString& mima)
{
    const std::optional<Bytes> data = getCmnUtil().getFile(filePath);
    if (!data || data->empty())
        return rsa_code::fileMissing;
    // A file that does not decode or exceeds the iteration limit gives a null pointer here, which
    // chkP12Mima reports with the same code as a wrong password.
    P12Ptr p12 = getP12FromData(*data);
    return chkP12Mima(p12.get(), mima);
}

int RSAUtility::chkP12Mima(PKCS12* p12, const orvane::SecretString& mima)
{
    if (p12 == nullptr || !PKCS12_mac_present(p12))
        return rsa_code::failed;
    ERR_set_mark();
    const int verified = PKCS12_verify_mac(p12, mima.c_str(), static_cast<int>(mima.size()));
    ERR_pop_to_mark();
    return verified == 1 ? rsa_code::ok : rsa_code::failed;
}

P12Ptr RSAUtility::getP12FromData(const Bytes& data)
{
    // d2i_PKCS12 advances the pointer it is given, so it gets a local one.
    const unsigned char* in = data.data();
    ERR_set_mark();
    P12Ptr p12(d2i_PKCS12(nullptr, &in, static_cast<long>(data.size())));
    ERR_pop_to_mark();
    // A file demanding more iterations than any real one is not taken.
    if (p12 && !orvane::pkcs12IterationsBounded(p12.get(), nullptr))
        p12.reset();
    return p12;
}

int RSAUtility::getCertInfoAndKeeFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                         std::optional<CertInfo>& certInfo, X509Ptr& cert, EvpPkeyPtr& privatekee)
{
    certInfo.reset();
    // The PKCS#12 may come straight from a caller, so the limit is applied here too, before
    // parsing derives keys from the password.
    if (p12 == nullptr || !orvane::pkcs12IterationsBounded(p12, mima.c_str()))
        return rsa_code::cannotOpenP12;
    EVP_PKEY* key = nullptr;
    X509* x509 = nullptr;
    ERR_set_mark();
    const int parsed = PKCS12_parse(p12, mima.c_str(), &key, &x509, nullptr);
    ERR_pop_to_mark();
    // Owned before the result is looked at, so that every early return below frees them.
    EvpPkeyPtr keyOwner(key);
    X509Ptr certOwner(x509);
    if (parsed != 1)
        return rsa_code::cannotOpenP12;
    // A PKCS#12 without a certificate or a key has nothing to describe.
    if (!certOwner || !keyOwner)
        return rsa_code::failed;
    if (const int described = getCertInfo(certOwner.get(), certInfo); described != rsa_code::ok)
        return described;
    // Handed over only once the description has succeeded; on failure the caller's cert and
    // privatekee keep what they held, while certInfo is empty.
    cert = std::move(certOwner);
    privatekee = std::move(keyOwner);
    return rsa_code::ok;
}

int RSAUtility::getCertInfoAndKeeFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                         std::optional<CertInfo>& certInfo, EvpPkeyPtr& privatekee)
{
    X509Ptr cert;
    return getCertInfoAndKeeFromP12(p12, mima, certInfo, cert, privatekee);
}

int RSAUtility::getCertInfoFromP12(PKCS12* p12, const orvane::SecretString& mima, std::optional<CertInfo>& certInfo)
{
    EvpPkeyPtr key;
    return getCertInfoAndKeeFromP12(p12, mima, certInfo, key);
}

int RSAUtility::getCertInfo(X509* cert, std::optional<CertInfo>& certInfo)
{
    certInfo.reset();
    if (cert == nullptr)
        return rsa_code::failed;
    const X509_NAME* subject = X509_get_subject_name(cert);
    // The DER is encoded once and serves both the SHA-1 fingerprint and the base64 text, so the
    // two describe the same bytes.
    Bytes der;
    if (getX509BinData(cert, der) != rsa_code::ok)
        return rsa_code::failed;
    unsigned char sha1[SHA_DIGEST_LENGTH] = {};
    SHA1(der.data(), der.size(), sha1);
    const std::string fingerprint = getCmnUtil().hexEncode(sha1, sizeof sha1);

    // Filled aside and moved out at the end, so the caller sees a whole dictionary or none.
    CertInfo info;
    info["cn"] = getX509SubjectPart(subject, NID_commonName);
    info["subject"] = getX509Attr(subject);
    info["ou"] = getX509SubjectPart(subject, NID_organizationalUnitName);
    info["o"] = getX509SubjectPart(subject, NID_organizationName);
    info["serial"] = serialText(cert);
    info["notBefore"] = getLocalTimeStr(X509_get0_notBefore(cert));
    info["notAfter"] = getLocalTimeStr(X509_get0_notAfter(cert));
    info["issuer"] = getX509Attr(X509_get_issuer_name(cert));
    info["certHash"] = fingerprint;
    info["certfinger"] = fingerprint;
    info["classLevel"] = std::to_string(getCertClassLevel(cert));
    info["keyUsage"] = getCmnUtil().ulongToStr(getKeyUsage(cert));
    info["userInputPwd"] = "Y";
    info["b64Cert"] = getCmnUtil().b64Encode(der);
    certInfo = std::move(info);
    return rsa_code::ok;
}

std::string RSAUtility::getX509BinData(X509* cert)
{
    Bytes der;
    if (getX509BinData(cert, der) != rsa_code::ok)
        return {};
    return getCmnUtil().b64Encode(der);
}

int RSAUtility::getX509BinData(X509* cert, Bytes& x509Data)
{
    if (cert == nullptr)
        return rsa_code::failed;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return rsa_code::failed;
    if (i2d_X509_bio(bio, cert) != 1) {
        BIO_free(bio);
        return rsa_code::failed;
    }
    // bioRead takes ownership and frees the stream on success and failure alike; freeing it here
    // as well would be a double free.
    return bioRead(bio, x509Data);
}

int RSAUtility::bioRead(BIO* bio, Bytes& dataOut)
{
    if (bio == nullptr)
        return rsa_code::failed;
    const orvane::OsslPtr<BIO, BIO_free> owner(bio);
    char* bytes = nullptr;
    // The pointer leads into the stream's own memory, so the bytes are copied before owner frees
    // it on return.
    const long length = BIO_get_mem_data(bio, &bytes);
    if (length <= 0 || bytes == nullptr)
        return rsa_code::failed;
    dataOut.assign(bytes, bytes + length);
    return rsa_code::ok;
}

CommonUtility& RSAUtility::getCmnUtil()
{
    // Built on the first call and shared by all RSAUtility objects; the reference stays valid
    // after the object that returned it is gone.
    static CommonUtility shareedCmnUtil;
    return shareedCmnUtil;
}
