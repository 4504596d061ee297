// A small test PKI made with the openssl command line: one CA, end-entity
// certificates with chosen subject, key usage, key type and validity, and
// PFX (PKCS#12) files.
#ifndef ORVANE_TEST_SUPPORT_TEST_PKI_H
#define ORVANE_TEST_SUPPORT_TEST_PKI_H

#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace orvane::test {

struct CertSpec {
    std::string subject = "/CN=Orvane Test User";  // openssl -subj form
    // Key usage names as openssl writes them ("digitalSignature,nonRepudiation");
    // empty: no key usage extension.
    std::string keyUsage;
    std::string keyType = "rsa:2048";  // "rsa:<bits>" or "ec:<curve>"
    // Validity as YYYYMMDDHHMMSSZ (UTC); empty: from now for 365 days.
    std::string notBefore;
    std::string notAfter;
    // Further lines of the openssl extension section ("certificatePolicies =
    // ..."), and further sections they refer to after them.
    std::string extensions;
};

inline CertSpec certSpec(std::string subject, std::string keyUsage)
{
    CertSpec spec;
    spec.subject = std::move(subject);
    spec.keyUsage = std::move(keyUsage);
    return spec;
}

struct IssuedCert {
    std::string keyPem;   // private key, PKCS#8 PEM
    std::string certPem;  // certificate, PEM
    std::string certDer;  // certificate, DER
};

class TestPki {
public:
    TestPki();
    TestPki(const TestPki &) = delete;
    TestPki &operator=(const TestPki &) = delete;

    const IssuedCert &ca() const { return ca_; }
    const TempDir &dir() const { return dir_; }

    // A certificate issued by the CA; name makes the file names.
    IssuedCert issue(const std::string &name, const CertSpec &spec = {});

    // A PFX holding the certificate, its key and the CA certificate. With
    // legacy set it uses the RC2/3DES algorithms of older PFX files.
    std::string makePfx(const std::string &name, const IssuedCert &cert,
                        const std::string &password, bool legacy = false);

private:
    std::string newKey(const std::string &name, const std::string &keyType);

    TempDir dir_;
    IssuedCert ca_;
};

}  // namespace orvane::test

#endif
