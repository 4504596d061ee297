#pragma once
// A SoftHSM2 token holding one signing certificate of the test PKI with its
// RSA key under the "SIGN" identifier, and SoftHSM2's module under the
// maker's file name so that the card type comes out as 2. The SoftHSM2
// configuration is set in the environment while the object lives, so a
// child agent started meanwhile sees the same token.
#include <string>

#include "support/softhsm.h"
#include "support/test_pki.h"

namespace orvane::bench {

class SigningToken {
public:
    SigningToken(const std::string& pin, const std::string& keyType);

    const orvane::test::Token& token() const { return token_; }
    const orvane::test::IssuedCert& signer() const { return signer_; }
    // SoftHSM2 under the maker's module name.
    std::string module() const { return hsm_.vendorModule(orvane::test::kZELAModule); }

private:
    orvane::test::SoftHsm hsm_;
    orvane::test::TestPki pki_;
    orvane::test::Token token_;
    orvane::test::IssuedCert signer_;
};

} // namespace orvane::bench
