#pragma once
// What a bank sends with a statement: the PDF document signed with the
// bank's certificate and encrypted to the customer's token certificate, as
// Base64 of a PKCS#7 signed-and-enveloped message. Built with the OpenSSL
// API (the openssl command line cannot make this type), with the variants
// a broken or forged message takes.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "OpenSslPtr.h"
#include "support/encoding.h"
#include "support/pki_objects.h"
#include "support/test_pki.h"

namespace orvane::test {

// A BIO chain (PKCS7_dataInit stacks several) is freed whole.
using Bio = orvane::OsslPtr<BIO, BIO_free_all>;
using Pkcs7 = orvane::OsslPtr<PKCS7, PKCS7_free>;
using Name = orvane::OsslPtr<X509_NAME, X509_NAME_free>;

// Lines of 64 characters ended by CR LF, as mail and many bank systems wrap
// Base64.
inline std::string wrapped(const std::string& text)
{
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 64)
        lines += text.substr(at, 64) + "\r\n";
    return lines;
}

// A statement-like document: a PDF head and binary bytes, zeros included.
inline std::string pdfDocument(std::size_t size = 6000)
{
    std::string bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size));
    const std::string head = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    bytes.replace(0, head.size(), head);
    bytes[head.size()] = '\0';
    return bytes;
}

inline Pkcs7 parse(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7)
        throw std::runtime_error("d2i_PKCS7");
    return p7;
}

struct Sending {
    const EVP_CIPHER* cipher = EVP_des_ede3_cbc();
    const EVP_MD* digest = EVP_sha256();
    // Authenticated attributes (content type, signing time, message digest).
    bool attributes = false;
    // The bank's certificate travels in the message.
    bool enclosesSigner = true;
    // Another recipient, listed before the customer.
    const IssuedCert* otherRecipient = nullptr;
};

// The DER message: `document` signed by `bank` and encrypted to `customer`.
inline std::string signedAndEnveloped(const std::string& document, const IssuedCert& bank, const IssuedCert& customer,
                                      const Sending& how = {})
{
    const X509Ptr bankCert = loadCert(bank);
    const PkeyPtr bankKey = loadKey(bank);
    Pkcs7 p7(PKCS7_new());
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signedAndEnveloped) || !PKCS7_set_cipher(p7.get(), how.cipher))
        throw std::runtime_error("signed-and-enveloped set-up");
    PKCS7_SIGNER_INFO* signer = PKCS7_add_signature(p7.get(), bankCert.get(), bankKey.get(), how.digest);
    if (!signer || (how.enclosesSigner && !PKCS7_add_certificate(p7.get(), bankCert.get())) ||
        (how.attributes && !PKCS7_add_attrib_content_type(signer, nullptr)) ||
        (how.otherRecipient && !PKCS7_add_recipient(p7.get(), loadCert(*how.otherRecipient).get())) ||
        !PKCS7_add_recipient(p7.get(), loadCert(customer).get()))
        throw std::runtime_error("signer or recipient");
    Bio stream(PKCS7_dataInit(p7.get(), nullptr));
    if (!stream ||
        BIO_write(stream.get(), document.data(), static_cast<int>(document.size())) !=
            static_cast<int>(document.size()) ||
        BIO_flush(stream.get()) <= 0 || !PKCS7_dataFinal(p7.get(), stream.get()))
        throw std::runtime_error("signed-and-enveloped content");
    return derOf(p7.get());
}

// The message with its first signer information changed by `change`.
inline std::string withSigner(const std::string& der, const std::function<void(PKCS7_SIGNER_INFO*)>& change)
{
    Pkcs7 p7 = parse(der);
    change(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0));
    return derOf(p7.get());
}

// The signature of `other` in place of the message's own.
inline std::string withSignatureOf(const std::string& der, const std::string& other)
{
    const Pkcs7 source = parse(other);
    const ASN1_OCTET_STRING* signature = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(source.get()), 0)->enc_digest;
    return withSigner(der, [signature](PKCS7_SIGNER_INFO* signer) {
        ASN1_OCTET_STRING_set(signer->enc_digest, signature->data, signature->length);
    });
}

// The signer named by another serial number.
inline std::string withSignerSerial(const std::string& der, long serial)
{
    return withSigner(
        der, [serial](PKCS7_SIGNER_INFO* signer) { ASN1_INTEGER_set(signer->issuer_and_serial->serial, serial); });
}

// The signer named by its serial number under another issuer.
inline std::string withSignerIssuer(const std::string& der, const std::string& commonName)
{
    return withSigner(der, [commonName](PKCS7_SIGNER_INFO* signer) {
        Name name(X509_NAME_new());
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        X509_NAME_set(&signer->issuer_and_serial->issuer, name.get());
    });
}

// A plain SignedData of the document (not encrypted).
inline std::string signedData(const std::string& document, const IssuedCert& bank)
{
    Bio in(BIO_new_mem_buf(document.data(), static_cast<int>(document.size())));
    Pkcs7 p7(PKCS7_sign(loadCert(bank).get(), loadKey(bank).get(), nullptr, in.get(), PKCS7_BINARY));
    if (!p7)
        throw std::runtime_error("PKCS7_sign");
    return derOf(p7.get());
}

// A plain EnvelopedData of the document (not signed).
inline std::string envelopedData(const std::string& document, const IssuedCert& customer)
{
    Bio in(BIO_new_mem_buf(document.data(), static_cast<int>(document.size())));
    const X509Ptr recipient = loadCert(customer);
    STACK_OF(X509)* recipients = sk_X509_new_null();
    Pkcs7 p7(recipients && sk_X509_push(recipients, recipient.get()) > 0
                 ? PKCS7_encrypt(recipients, in.get(), EVP_des_ede3_cbc(), PKCS7_BINARY)
                 : nullptr);
    // The stack only borrowed the certificate.
    sk_X509_free(recipients);
    if (!p7)
        throw std::runtime_error("PKCS7_encrypt");
    return derOf(p7.get());
}

// A statement for a customer who keeps the certificate in a PFX file: the
// bank's and the customer's certificates from the PKI, the customer's PFX
// under the password, the document and the Base64 message.
struct PfxStatement {
    std::string pfx;
    std::string document;
    std::string message;
};

inline PfxStatement pfxStatement(TestPki& pki, const std::string& password, std::size_t size)
{
    const IssuedCert bank = pki.issue("bank", certSpec("/C=TW/O=Orvane Bank/CN=Statements", "digitalSignature"));
    const IssuedCert customer =
        pki.issue("customer", certSpec("/C=TW/CN=PFX Customer", "digitalSignature,keyEncipherment"));
    PfxStatement statement;
    statement.pfx = pki.makePfx("customer", customer, password);
    statement.document = pdfDocument(size);
    statement.message = base64(signedAndEnveloped(statement.document, bank, customer));
    return statement;
}

} // namespace orvane::test
