#pragma once
// A SoftHSM2 token as a bank customer's card holds it: two signing
// certificates (the second valid longer) and one for key encipherment, each
// with its key, reached under the maker's own module name.
#include <fstream>
#include <string>

#include "support/softhsm.h"
#include "support/test_pki.h"

namespace orvane::test {

inline const std::string kCardPin = "73915048";

struct CardCertificate {
    std::string label;
    std::string idHex;
    std::string commonName;
    IssuedCert cert;
};

struct CardCertificates {
    CardCertificate alpha;
    CardCertificate beta;
    CardCertificate cipher;
};

inline CertSpec cardSpec(const std::string& commonName, const std::string& keyUsage, const std::string& notAfter)
{
    CertSpec spec = certSpec("/C=TW/O=Orvane/CN=" + commonName, keyUsage);
    spec.notBefore = "20240101000000Z";
    spec.notAfter = notAfter;
    return spec;
}

// Fills a new token and names SoftHSM2, under the maker's module name, in
// the module list setting of `settingsFolder`.
inline CardCertificates prepareCard(SoftHsm& hsm, TestPki& pki, const std::string& settingsFolder)
{
    const Token token = hsm.initToken("Orvane Card", kCardPin);
    const std::string signing = "digitalSignature,nonRepudiation";
    CardCertificates card{
        {"Alpha", "0a01", "Alpha Signer ABC",
         pki.issue("alpha", cardSpec("Alpha Signer ABC", signing, "20300101000000Z"))},
        {"Beta", "0a02", "Beta Signer ABC", pki.issue("beta", cardSpec("Beta Signer ABC", signing, "20320101000000Z"))},
        {"Cipher", "0a03", "Cipher Key",
         pki.issue("cipher", cardSpec("Cipher Key", "keyEncipherment,dataEncipherment", "20310101000000Z"))},
    };
    for (const CardCertificate* entry : {&card.alpha, &card.beta, &card.cipher}) {
        hsm.importKey(token, entry->cert.keyPem, entry->idHex, entry->label);
        hsm.writeCertificate(token, entry->cert.certDer, entry->idHex, entry->label);
    }
    std::ofstream(settingsFolder + "/pkcs11-modules") << hsm.vendorModule(kZELAModule) << "\n";
    return card;
}

} // namespace orvane::test
