// Certificate helpers for the libZELACrypto tests: the texts the openssl
// command line gives for a certificate, and certificates built in code where
// the test PKI cannot choose a field (serial, name encodings, extensions).
#ifndef ORVANE_TESTS_CRYPTOLIB_ZELA_CERT_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_ZELA_CERT_UTIL_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"
#include "orvane/OpenSslPtr.h"
#include "support/encoding.h"

namespace orvane::test {

using X509Ptr = orvane::OsslPtr<X509, X509_free>;
using PkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;

// The machine zones the certificate dates must not depend on.
inline const char *const kZones[] = {"UTC", "Asia/Taipei", "America/New_York"};

// Runs body once under each zone (TZ set and read again by the C library).
inline void forEachZone(const std::function<void()> &body)
{
    for (const char *zone : kZones) {
        ScopedEnv tz("TZ", zone);
        tzset();
        SCOPED_TRACE(zone);
        body();
    }
    tzset();
}

// "2026-12-17 03:14:55Z" (UTC) as 14 digits of the same instant in UTC+8.
inline std::string utcPlus8(const std::string &iso)
{
    std::tm t{};
    if (std::sscanf(iso.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        throw std::runtime_error("date " + iso);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const std::time_t shifted = timegm(&t) + 8 * 3600;
    std::tm out{};
    gmtime_r(&shifted, &out);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &out);
    return text;
}

inline bool isDer(const std::string &file)
{
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".der") == 0;
}

// What `openssl x509` says of a certificate file, in the library's forms.
struct OpensslTexts {
    std::string subject, issuer, serial, notBefore, notAfter, fingerprint;
};

inline OpensslTexts opensslTexts(const std::string &certFile)
{
    const std::string output = runChecked(
        {"openssl", "x509", "-in", certFile, "-inform", isDer(certFile) ? "DER" : "PEM", "-noout", "-subject",
         "-issuer", "-serial", "-dates", "-fingerprint", "-nameopt", "sep_comma_plus", "-dateopt", "iso_8601"});
    OpensslTexts texts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = line.substr(0, line.find('='));
        const std::string value = line.substr(line.find('=') + 1);
        if (key == "subject")
            texts.subject = value;
        else if (key == "issuer")
            texts.issuer = value;
        else if (key == "serial")
            texts.serial = value;
        else if (key == "notBefore")
            texts.notBefore = utcPlus8(value);
        else if (key == "notAfter")
            texts.notAfter = utcPlus8(value);
        else if (key == "SHA1 Fingerprint") {
            std::vector<unsigned char> digest;
            for (std::size_t i = 0; i + 1 < value.size(); i += 3)
                digest.push_back(static_cast<unsigned char>(std::stoi(value.substr(i, 2), nullptr, 16)));
            texts.fingerprint = base64Of(digest.data(), digest.size());
        }
    }
    return texts;
}

inline std::string fileBase64(const std::string &derFile)
{
    std::FILE *file = std::fopen(derFile.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error("open " + derFile);
    std::vector<unsigned char> bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    return base64Of(bytes.data(), bytes.size());
}

inline std::string derBase64(X509 *cert)
{
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert, &der);
    std::string text = base64Of(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
}

// A self-signed certificate with a 1024-bit key (fast), its fields set by
// the caller before signing.
inline X509Ptr buildCert(const std::function<void(X509 *)> &fill)
{
    PkeyPtr key(EVP_RSA_gen(1024));
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Built"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    fill(cert.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign");
    return cert;
}

} // namespace orvane::test

#endif
