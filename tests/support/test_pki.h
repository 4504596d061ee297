// A small test PKI made with the openssl command line: one CA, end-entity
// certificates with chosen subject, key usage, key type and validity, PFX
// (PKCS#12) files, revocations and CRLs from the CA's database.
#ifndef ORVANE_TEST_SUPPORT_TEST_PKI_H
#define ORVANE_TEST_SUPPORT_TEST_PKI_H

#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace orvane::test {

struct CertSpec {
    std::string subject = "/CN=Orvane Test User"; // openssl -subj form
    // Key usage names as openssl writes them ("digitalSignature,nonRepudiation");
    // empty: no key usage extension.
    std::string keyUsage;
    std::string keyType = "rsa:2048"; // "rsa:<bits>" or "ec:<curve>"
    // A key file of an earlier certificate to certify again; empty: a new
    // key of keyType.
    std::string existingKey;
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
    std::string keyPem;  // private key, PKCS#8 PEM
    std::string certPem; // certificate, PEM
    std::string certDer; // certificate, DER
};

// Times of a CRL as YYYYMMDDHHMMSSZ (UTC); empty: now, and 30 days on.
// A version 2 CRL names the CA's key identifier; a version 1 CRL carries
// no extensions, so it needs revocations without reasons.
struct CrlSpec {
    std::string lastUpdate;
    std::string nextUpdate;
    bool version1 = false;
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
    std::string makePfx(const std::string &name, const IssuedCert &cert, const std::string &password,
                        bool legacy = false);

    // Marks the certificate revoked in the CA's database, with a reason as
    // openssl ca -crl_reason names it ("keyCompromise" ...); empty: none.
    void revoke(const IssuedCert &cert, const std::string &reason = "");

    // A CRL of the CA listing what was revoked so far; its PEM path.
    std::string makeCrl(const std::string &name, const CrlSpec &spec = {});

private:
    std::string newKey(const std::string &name, const std::string &keyType);

    TempDir dir_;
    IssuedCert ca_;
};

} // namespace orvane::test

#endif
