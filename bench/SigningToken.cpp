/*
 * Creates the token, issues a certificate and stores its key and certificate there under the same
 * identifier, which is what lets the two be matched later.
 */
#include "SigningToken.h"

namespace orvane::bench {

SigningToken::SigningToken(const std::string& pin, const std::string& keyType)
{
    token_ = hsm_.initToken("Orvane Card", pin);
    orvane::test::CertSpec spec =
        orvane::test::certSpec("/C=TW/O=Orvane/CN=Bench Signer", "digitalSignature,nonRepudiation");
    spec.keyType = keyType;
    signer_ = pki_.issue("signer", spec);
    hsm_.importKey(token_, signer_.keyPem, orvane::test::kSignId, "Signer");
    hsm_.writeCertificate(token_, signer_.certDer, orvane::test::kSignId, "Signer");
}

} // namespace orvane::bench
