/*
 * Exercises the two-phase XML signature calls end to end. Phase 1 inserts a signature skeleton
 * with a digest per listed Id and leaves the hash of its SignedInfo; the test key signs that hash,
 * and phase 2 writes the signature and certificate texts into the phase 1 output. Results come
 * back through the library's ret... getters, which hold the last successful run, so each must be
 * read before the next call replaces it. XPath queries check the structure, and the xmlsec1 tool
 * gives an independent verdict on the cryptography. The global hash_type selects SHA-256 (1) or
 * SHA-1 (0) and is shared by the whole process.
 */
#include "XmlHandles.h"
#include "ifxsign.h"

#include "Tools.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::base64Bytes;
using orvane::test::base64Text;
using orvane::test::runProcess;
using orvane::test::TempDir;
using orvane::test::writeFile;

// Turns a C free function into a unique_ptr deleter type. The function is a template argument, so
// the handles store no function pointer, and unique_ptr does not call it for a null handle.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Doc = std::unique_ptr<xmlDoc, Deleter<xmlDoc, xmlFreeDoc>>;
using XPathContext = std::unique_ptr<xmlXPathContext, Deleter<xmlXPathContext, xmlXPathFreeContext>>;
using XPathObject = std::unique_ptr<xmlXPathObject, Deleter<xmlXPathObject, xmlXPathFreeObject>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
// fclose returns int and so does not match the void (*)(T*) parameter of Deleter; this wrapper
// drops the result.
void closeFile(FILE* file)
{
    std::fclose(file);
}
using File = std::unique_ptr<FILE, Deleter<FILE, closeFile>>;

constexpr char kDs[] = "http://www.w3.org/2000/09/xmldsig#";

// Reads a result text with fixed XPath expressions; "ds" is the signature namespace.
class XmlView {
public:
    explicit XmlView(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET)),
          context_(doc_ ? xmlXPathNewContext(doc_.get()) : nullptr)
    {
        // XPath 1.0 ignores the prefixes declared in the document. Without this registration an
        // expression using ds: would fail to evaluate.
        if (context_)
            xmlXPathRegisterNs(context_.get(), asXmlText("ds"), asXmlText(kDs));
    }
    std::string string(const std::string& expression) const
    {
        XPathObject value(evaluate("string(" + expression + ")"));
        return value ? reinterpret_cast<const char*>(value->stringval) : "<none>";
    }
    // Returns -1 when the expression cannot be evaluated, which keeps a failure apart from a true
    // count of 0.
    int count(const std::string& expression) const
    {
        XPathObject value(evaluate("count(" + expression + ")"));
        return value ? static_cast<int>(value->floatval) : -1;
    }

private:
    xmlXPathObjectPtr evaluate(const std::string& expression) const
    {
        return context_ ? xmlXPathEvalExpression(asXmlText(expression.c_str()), context_.get()) : nullptr;
    }
    // Must stay declared before context_: the context is built from this document and points into
    // it, and reverse destruction order frees the context first.
    Doc doc_;
    XPathContext context_;
};

// A self-signed RSA certificate made with the openssl tool, its key loaded
// for signing, and the certificate fields that phase 2 writes.
struct Signer {
    // Declared first because the three paths below are initialised from it.
    TempDir dir;
    std::string keyFile = dir.file("key.pem");
    std::string certFile = dir.file("cert.pem");
    std::string publicKeyFile = dir.file("pub.pem");
    PKey key;
    std::string issuer, serial, subject, certificate;

    // Makes the files with the command-line tool, then reads key and certificate back through the
    // OpenSSL API. It throws if a command fails or a PEM cannot be read, so no test runs with half
    // a signer.
    Signer()
    {
        // -nodes leaves the key unencrypted, so it loads without a passphrase. The "&" in the
        // organisation name makes each signed message depend on correct escaping of the issuer and
        // subject texts.
        const auto made = runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile,
                                      "-out", certFile, "-days", "30", "-subj", "/C=TW/O=A&B Bank/CN=IFX Signer"});
        // xmlsec1 verifies with a bare public key, so it is exported to a file of its own.
        const auto exported = runProcess({"openssl", "pkey", "-in", keyFile, "-pubout", "-out", publicKeyFile});
        if (made.status != 0 || exported.status != 0)
            throw std::runtime_error("openssl: " + made.output + exported.output);
        File keyIn(std::fopen(keyFile.c_str(), "r"));
        File certIn(std::fopen(certFile.c_str(), "r"));
        key.reset(PEM_read_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
        Cert cert(PEM_read_X509(certIn.get(), nullptr, nullptr, nullptr));
        if (!key || !cert)
            throw std::runtime_error("cannot load the test key or certificate");
        issuer = oneLine(X509_get_issuer_name(cert.get()));
        subject = oneLine(X509_get_subject_name(cert.get()));
        serial = decimal(X509_get_serialNumber(cert.get()));
        // With a null pointer, i2d_X509 allocates the DER buffer itself and stores its address
        // here; the caller has to release it with OPENSSL_free once the bytes are copied.
        unsigned char* der = nullptr;
        const int derLength = i2d_X509(cert.get(), &der);
        certificate = base64Text(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(derLength)));
        OPENSSL_free(der);
    }

    // Goes through a BIGNUM because a certificate serial may have up to 20 octets, more than any
    // built-in integer holds. Returns an empty text if the conversion fails.
    static std::string decimal(const ASN1_INTEGER* number)
    {
        std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> value(ASN1_INTEGER_to_BN(number, nullptr));
        char* digits = value ? BN_bn2dec(value.get()) : nullptr;
        // Copied before digits is freed on the next line; a null pointer must not reach the
        // std::string constructor.
        const std::string text = digits != nullptr ? digits : "";
        OPENSSL_free(digits);
        return text;
    }

    // Gives the slash-separated form, for example "/C=TW/O=A&B Bank/CN=IFX Signer". OpenSSL cuts
    // the name to fit the buffer, and the text is copied into the returned string before the
    // buffer goes out of scope.
    static std::string oneLine(X509_NAME* name)
    {
        char text[512];
        return X509_NAME_oneline(name, text, sizeof text);
    }

    // PKCS#1 v1.5 signature over the digest, the digest algorithm chosen by its length.
    std::string signDigest(const std::string& digestText) const
    {
        // The input is the base64 text from retSignatureInfoHash, while the signing call needs the
        // raw bytes: 44 characters become 32 bytes, 28 become 20.
        const std::string digest = base64Bytes(digestText);
        PKeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
        size_t length = 0;
        // EVP_PKEY_sign does not hash; it takes a finished digest, and the configured algorithm
        // decides which DigestInfo prefix is put before it. Any length other than 32 is treated as
        // SHA-1. The last call has no output buffer and only asks for the largest signature size.
        // A failure gives "", which later shows up as a signature that does not verify.
        if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_signature_md(context.get(), digest.size() == 32 ? EVP_sha256() : EVP_sha1()) <= 0 ||
            EVP_PKEY_sign(context.get(), nullptr, &length, nullptr, 0) <= 0)
            return "";
        std::string signature(length, '\0');
        // length goes in as the buffer size and comes back as the number of bytes written, hence
        // the resize after it. A 2048-bit key gives 256 bytes.
        if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) <= 0)
            return "";
        signature.resize(length);
        return base64Text(signature);
    }
};

// Fixture that shares one key and certificate among the tests of a suite, since generating an RSA
// key for every test would be slow. Around each test it puts hash_type back to 1, because that
// global would otherwise carry a SHA-1 choice into the next test.
class IfxSign : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer = new Signer(); }
    static void TearDownTestSuite()
    {
        delete signer;
        // The derived round-trip suite runs the same set-up and tear-down again, so the pointer is
        // cleared and a new Signer is made for it.
        signer = nullptr;
    }
    void SetUp() override { hash_type = 1; }
    void TearDown() override { hash_type = 1; }

    // Both phases with the test key, as the token and PFX back-ends run them.
    static int signBothPhases(const std::string& message, const char* idList, const char* signatureId)
    {
        // A phase 1 error is returned as it is. Since both phases can return -11, the code alone
        // does not tell a caller which of them failed.
        const int rc = IFXSign1(message.c_str(), idList, signatureId);
        if (rc != 0)
            return rc;
        // The phase 1 text and the hash belong together: another IFXSign1 call between reading
        // them would pair the signature with a different SignedInfo.
        const std::string phase1 = retIFXSign1XML();
        return IFXSign2(phase1.c_str(), signer->signDigest(retSignatureInfoHash()).c_str(), signer->issuer.c_str(),
                        signer->serial.c_str(), signer->subject.c_str(), signer->certificate.c_str());
    }

    // xmlsec1 --verify with the public key; idElements name the elements whose
    // Id attribute the references point at ("[namespace:]name").
    static orvane::test::ProcessResult verify(const std::string& xml, const std::vector<std::string>& idElements)
    {
        // Declared here so that the directory outlives the xmlsec1 run that reads from it.
        TempDir dir;
        // Limiting the key data to rsa keeps xmlsec1 from working on the X509Data in the KeyInfo,
        // so the self-signed certificate needs no trust chain and the key is the one from the
        // file.
        std::vector<std::string> args = {
            "xmlsec1", "--verify", "--pubkey-pem", signer->publicKeyFile, "--enabled-key-data", "rsa"};
        // Without a DTD xmlsec1 does not know which attributes are Ids, and a reference such as
        // "#xfer" would not resolve. Each element name therefore adds an option and its value, and
        // the file name has to come after them.
        for (const std::string& element : idElements) {
            args.push_back("--id-attr:Id");
            args.push_back(element);
        }
        args.push_back(writeFile(dir.file("signed.xml"), xml));
        return runProcess(args);
    }

    static Signer* signer;
};
Signer* IfxSign::signer = nullptr;

// The xsi declaration sits on the root, but inclusive canonicalisation repeats it on each
// referenced element, so a digest made without inherited namespaces would not verify. The "&amp;"
// in the memo checks that text is escaped again in canonical form.
const std::string kIfxMessage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<IFX xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <SignonRq Id=\"signon\"><CustId>A123456789</CustId></SignonRq>\n"
    "  <BankSvcRq><XferAddRq Id=\"xfer\"><Amt>100.00</Amt><Memo>rent &amp; fees</Memo></XferAddRq></BankSvcRq>\n"
    "</IFX>\n";

// Each oddity here affects the canonical form: the unused prefix u is still inherited, the comment
// is dropped, and the xml:lang of Wrap is copied onto Body when Body is canonicalised alone.
const std::string kBopMessage =
    "<BOP xmlns=\"urn:example:bop\" xmlns:u=\"urn:example:unused\">"
    "<Header Id=\"hdr\"><!-- sent by the page --><Ref>42</Ref></Header>"
    "<Wrap xml:lang=\"zh-TW\"><Body Id=\"body\"><x:Item xmlns:x=\"urn:example:x\">1</x:Item></Body></Wrap>"
    "</BOP>";

// The IFX element is not the root, so the signature has to be placed deeper, and the env namespace
// is in scope for everything that is digested.
const std::string kEnvelopedIfxMessage =
    "<env:Envelope xmlns:env=\"urn:example:env\"><env:Body>"
    "<IFX><PmtAddRq Id=\"pmt\"><Amt>5</Amt></PmtAddRq><Memo Id=\"memo\">x</Memo></IFX>"
    "</env:Body></env:Envelope>";

// One message with what is needed to sign it, have it verified and then damage it.
struct RoundTripCase {
    const char* name;
    // A reference, not a copy: the message must outlive the case, as the constants above do.
    const std::string& message;
    const char* idList;
    std::vector<std::string> idElements;
    // Its first occurrence in the signed text is the one replaced, so it must not appear earlier
    // outside a referenced element. The angle brackets in ">1<" keep it from matching a digit
    // elsewhere.
    std::string original; // text in a referenced element that tampering changes
    std::string tampered;
};

// The parameter is the value given to hash_type.
class IfxSignRoundTrip : public IfxSign, public ::testing::WithParamInterface<int> {};

// The signed message verifies with xmlsec1, both references and the SignedInfo
// included, and stops verifying once a referenced element changes.
TEST_P(IfxSignRoundTrip, XmlsecVerifiesTheSignatureAndRejectsTampering)
{
    hash_type = GetParam();
    // Base64 writes 4 characters for every 3 bytes begun: 32 bytes of SHA-256 make 11 groups or 44
    // characters, 20 bytes of SHA-1 make 7 groups or 28.
    const size_t digestLength = hash_type != 0 ? 44 : 28;
    const std::vector<RoundTripCase> cases = {
        {"IFX, reference nested below a namespace declared on the root",
         kIfxMessage,
         "signon,xfer",
         {"SignonRq", "XferAddRq"},
         "100.00",
         "900.00"},
        {"BOP in a default namespace, comments and xml:lang",
         kBopMessage,
         "hdr,body",
         {"urn:example:bop:Header", "urn:example:bop:Body"},
         ">1<",
         ">2<"},
        {"IFX below an element declaring a namespace",
         kEnvelopedIfxMessage,
         "pmt,memo",
         {"PmtAddRq", "Memo"},
         ">5<",
         ">6<"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, signBothPhases(c.message, c.idList, "sig-1"));
        EXPECT_EQ(digestLength, std::string(retSignatureInfoHash()).size());
        const std::string signedXml = retIFXSign2XML();
        const XmlView view(signedXml);
        ASSERT_EQ(2, view.count("//ds:Reference"));
        // The parentheses make [2] mean the second DigestValue of the document. Without them it
        // would mean the second one inside a single Reference, which holds just one, and nothing
        // would match.
        for (const char* n : {"1", "2"})
            EXPECT_EQ(digestLength, view.string(std::string("(//ds:DigestValue)[") + n + "]").size());
        EXPECT_EQ(hash_type != 0 ? "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
                                 : "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                  view.string("//ds:SignatureMethod/@Algorithm"));
        EXPECT_EQ(hash_type != 0 ? "http://www.w3.org/2001/04/xmlenc#sha256" : "http://www.w3.org/2000/09/xmldsig#sha1",
                  view.string("(//ds:DigestMethod)[1]/@Algorithm"));
        // The subject contains "&", so equality after parsing shows that it was escaped exactly
        // once.
        EXPECT_EQ(signer->subject, view.string("//ds:X509SubjectName"));

        // Runs on the unchanged text first; otherwise the failure expected below could come from a
        // signature that never verified.
        const auto verified = verify(signedXml, c.idElements);
        EXPECT_EQ(0, verified.status) << verified.output << signedXml;

        std::string changed = signedXml;
        // The replacement leaves the XML well-formed, so what changes for the verifier is the
        // digest of a referenced element. If the text were not found, replace would throw on npos.
        changed.replace(changed.find(c.original), c.original.size(), c.tampered);
        EXPECT_NE(0, verify(changed, c.idElements).status);
    }
}

INSTANTIATE_TEST_SUITE_P(HashTypes, IfxSignRoundTrip, ::testing::Values(1, 0), [](const auto& paramInfo) {
    return paramInfo.param != 0 ? std::string("Sha256") : std::string("Sha1");
});

// A single IFX is preferred, then a single BOP, and -16 is returned when neither is unique. Two
// IFX elements do not fail by themselves: with one BOP present the signature goes there. A
// prefixed p:IFX does not count, although the round-trip BOP in a default namespace does.
TEST_F(IfxSign, SignatureGoesUnderTheSingleIfxElseTheSingleBop)
{
    struct Case {
        const char* name;
        std::string message;
        int rc;
        std::string holder; // Id of the element that holds the signature
    };
    const std::vector<Case> cases = {
        {"IFX and BOP", "<r><BOP Id='b'/><IFX Id='i'><A Id='a'/></IFX></r>", 0, "i"},
        {"two IFX and one BOP", "<r><IFX Id='i1'/><IFX Id='i2'/><BOP Id='b'><A Id='a'/></BOP></r>", 0, "b"},
        {"two IFX, no BOP", "<r><IFX/><IFX/><A Id='a'/></r>", -16, ""},
        {"only a prefixed IFX", "<r xmlns:p='urn:p'><p:IFX><A Id='a'/></p:IFX></r>", -16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.rc, IFXSign1(c.message.c_str(), "a", "sig"));
        if (c.rc == 0) {
            // Steps from the signature up to its parent and reads that element's Id.
            EXPECT_EQ(c.holder, XmlView(retIFXSign1XML()).string("//ds:Signature/../@Id"));
        }
    }
}

// Empty items are skipped, order is kept and duplicates are not merged: "a,,b" gives #a and #b,
// while "a,a" gives #a twice. A list without any Id is no error and yields a signature with no
// Reference.
TEST_F(IfxSign, IdListItemsMakeOneReferenceEach)
{
    const std::string message = "<IFX><A Id='a'>1</A><B Id='b'>2</B></IFX>";
    struct Case {
        const char* idList;
        std::vector<std::string> uris;
    };
    const std::vector<Case> cases = {
        {"", {}}, {",,", {}}, {"a,,b", {"#a", "#b"}}, {"a,a", {"#a", "#a"}}, {",b,", {"#b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idList);
        ASSERT_EQ(0, IFXSign1(message.c_str(), c.idList, "sig"));
        const XmlView view(retIFXSign1XML());
        ASSERT_EQ(static_cast<int>(c.uris.size()), view.count("//ds:SignedInfo/ds:Reference"));
        // XPath positions start at 1. The references are siblings under one SignedInfo, so the
        // index needs no parentheses here.
        for (size_t i = 0; i < c.uris.size(); ++i)
            EXPECT_EQ(c.uris[i], view.string("//ds:Reference[" + std::to_string(i + 1) + "]/@URI"));
        if (c.uris.size() == 2 && c.uris[0] == c.uris[1]) {
            EXPECT_EQ(view.string("//ds:Reference[1]/ds:DigestValue"), view.string("//ds:Reference[2]/ds:DigestValue"));
        }
    }

    // The library writes nothing of its own to standard output.
    testing::internal::CaptureStdout();
    IFXSign1(message.c_str(), "a,,b", "sig");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// CPU time of the calling thread: what one call costs, whatever else the
// machine runs meanwhile.
std::chrono::nanoseconds threadCpuTime()
{
    // Zeroed so that a failed clock read gives 0 and not an indeterminate value.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Ids are looked up in an index made once. A thousand references in a
// message of twenty thousand elements take a fraction of a second in a plain
// build and about 1.5 s under the sanitizers, which slow every allocation;
// when each Id walked the whole message they took well over ten seconds.
TEST_F(IfxSign, ManyReferencesInALargeMessageAreQuick)
{
    std::string message = "<IFX>";
    std::string idList;
    for (int i = 0; i < 20000; ++i) {
        message += "<E Id='e" + std::to_string(i) + "'>" + std::to_string(i) + "</E>";
        // Every twentieth element is referenced, e0, e20 up to e19980, which makes 1000 Ids spread
        // over the whole message. Ids near the end are the costly ones for a search that walks
        // from the start.
        if (i % 20 == 0)
            idList += (idList.empty() ? "e" : ",e") + std::to_string(i);
    }
    message += "</IFX>";
    // Building the message stays outside the measured span; parsing it is inside, because IFXSign1
    // does that.
    const auto started = threadCpuTime();
    ASSERT_EQ(0, IFXSign1(message.c_str(), idList.c_str(), "sig"));
    const auto elapsed = threadCpuTime() - started;
    EXPECT_EQ(1000, XmlView(retIFXSign1XML()).count("//ds:SignedInfo/ds:Reference"));
    // The limit lies between the 1.5 s of a sanitizer build and the ten seconds and more of a walk
    // per Id, so it separates the two without depending on a fast machine.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    std::printf("IFXSign1, 1000 Ids in 20000 elements: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

// An element referenced a thousand times is digested once: the call costs
// about one digest of it plus a thousand references to a small element
// (when each reference digested it again, a megabyte element made the call
// hundreds of times dearer), every reference carries the same digest, and
// the signature still verifies.
TEST_F(IfxSign, AnElementReferencedManyTimesIsDigestedOnce)
{
    const auto message = [](std::size_t size) {
        return "<IFX><Data Id='e'>" + std::string(size, 'x') + "</Data></IFX>";
    };
    // Signs with the Id "e" repeated the given number of times and returns the CPU time of phase
    // 1. It uses EXPECT_EQ because the ASSERT macros return without a value, which a lambda with a
    // result cannot do.
    const auto sign = [](const std::string& text, int references) {
        std::string idList = "e";
        for (int i = 1; i < references; ++i)
            idList += ",e";
        const auto started = threadCpuTime();
        EXPECT_EQ(0, IFXSign1(text.c_str(), idList.c_str(), "sig"));
        return threadCpuTime() - started;
    };
    const std::string large = message(std::size_t{1} << 20);
    // Measures the cost of a thousand references by themselves, since digesting 16 characters
    // takes next to nothing.
    const auto small = sign(message(16), 1000);
    const auto once = sign(large, 1);
    // Must be read before the next sign call, while the results are still those of the large
    // message with one reference.
    const std::string digest = XmlView(retIFXSign1XML()).string("//ds:DigestValue");
    ASSERT_EQ(44U, digest.size());

    const auto thousand = sign(large, 1000);
    const XmlView view(retIFXSign1XML());
    EXPECT_EQ(1000, view.count("//ds:Reference"));
    // Counts the digests that differ from the single-reference one. Base64 has no apostrophe, so
    // the value can stand inside the quoted XPath literal.
    EXPECT_EQ(0, view.count("//ds:DigestValue[. != '" + digest + "']"));
    // Both sides are measured on the same machine, so the bound does not depend on its speed. The
    // factor 4 leaves room for noise, while digesting the megabyte per reference would cost about
    // 1000 times once.
    EXPECT_LT(thousand, 4 * (once + small)) << "once: " << once.count() << " ns, 1000 small: " << small.count()
                                            << " ns, 1000 large: " << thousand.count() << " ns";

    ASSERT_EQ(0, signBothPhases(large, "e,e,e", "sig"));
    const auto verified = verify(retIFXSign2XML(), {"Data"});
    EXPECT_EQ(0, verified.status) << verified.output;
}

// The skeleton has the fixed shape, with no whitespace between its elements.
TEST_F(IfxSign, SkeletonShape)
{
    // An empty Id list leaves SignedInfo without a Reference, so the whole signature is fixed text
    // and can be compared as one string.
    ASSERT_EQ(0, IFXSign1("<IFX/>", "", "sig-7"));
    const std::string text = retIFXSign1XML();
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    EXPECT_NE(std::string::npos,
              text.find("<IFX><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig-7\">"
                        "<ds:SignedInfo><ds:CanonicalizationMethod "
                        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
                        "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509IssuerSerial>"
                        "<ds:X509IssuerName/><ds:X509SerialNumber/></ds:X509IssuerSerial><ds:X509SubjectName/>"
                        "<ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></IFX>"))
        << text;
}

// Each case first signs a good message, then fails, and compares the getters with what the good
// run left. The phase 1 text survives every one of these failures.
TEST_F(IfxSign, Phase1FailuresKeepTheEarlierResults)
{
    const std::string good = "<IFX><A Id='a'>1</A></IFX>";
    struct Case {
        const char* name;
        std::string message;
        const char* idList;
        const char* signatureId;
        int rc;
    };
    const std::vector<Case> cases = {
        {"not well-formed", "<IFX><A Id='a'></IFX>", "a", "sig", -11},
        {"signature Id that cannot be XML", good, "a", "s\x01", -12},
        {"no element with the Id", good, "a,z", "sig", -14},
        {"two elements with the Id", "<IFX><A Id='a'/><B Id='a'/></IFX>", "a", "sig", -14},
        {"no IFX or BOP", "<Msg><A Id='a'/></Msg>", "a", "sig", -16},
        {"signature Id already in the message", "<IFX><A Id='a'/><B Id='sig'/></IFX>", "a", "sig", -17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, IFXSign1(good.c_str(), "a", "sig"));
        const std::string hash = retSignatureInfoHash();
        const std::string signedText = retIFXSign1XML();

        EXPECT_EQ(c.rc, IFXSign1(c.message.c_str(), c.idList, c.signatureId));
        EXPECT_EQ(signedText, retIFXSign1XML());
        // Code -17 is the exception: the hash is emptied while the earlier text stays, so after it
        // the two getters no longer belong together.
        EXPECT_EQ(c.rc == -17 ? std::string() : hash, retSignatureInfoHash());
    }
}

// Ids are values: markup characters in them neither break nor extend the
// signature, and the reference names exactly the element that was found.
TEST_F(IfxSign, IdsAreTakenAsValues)
{
    // The attribute is escaped in the message, but the Id list holds the parsed value a&b"c; the
    // lookup has to compare values and not source text.
    const std::string message = "<IFX><A Id='a&amp;b\"c'>1</A></IFX>";
    // This signature Id would close the attribute and add a ds:Object element if it were pasted
    // into markup. The checks below expect it back whole as one attribute value, with no such
    // element.
    ASSERT_EQ(0, IFXSign1(message.c_str(), "a&b\"c", "s\"><ds:Object>x</ds:Object><x y=\""));
    const XmlView view(retIFXSign1XML());
    EXPECT_EQ("s\"><ds:Object>x</ds:Object><x y=\"", view.string("//ds:Signature/@Id"));
    EXPECT_EQ(0, view.count("//ds:Object"));
    EXPECT_EQ("#a&b\"c", view.string("//ds:Reference/@URI"));

    // Ids far longer than any fixed text buffer are taken whole.
    const std::string longId(3000, 'y');
    const std::string longSignatureId(3000, 's');
    ASSERT_EQ(0, IFXSign1(("<IFX><A Id='" + longId + "'/></IFX>").c_str(), longId.c_str(), longSignatureId.c_str()));
    const XmlView longView(retIFXSign1XML());
    EXPECT_EQ(longSignatureId, longView.string("//ds:Signature/@Id"));
    EXPECT_EQ("#" + longId, longView.string("//ds:Reference/@URI"));
}

// Entities are neither substituted nor loaded: a referenced element that uses
// one cannot be canonicalised, and elsewhere the reference stays as written.
TEST_F(IfxSign, ExternalEntitiesAreNotLoaded)
{
    TempDir dir;
    const std::string secret = writeFile(dir.file("secret.txt"), "local-file-content");
    // Only B uses the entity, so the same message can be signed by way of A and refused by way of
    // B.
    const std::string message =
        "<!DOCTYPE IFX [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><IFX><A Id='a'>1</A><B Id='b'>&ext;</B></IFX>";
    ASSERT_EQ(0, IFXSign1(message.c_str(), "a", "sig"));
    const std::string signedText = retIFXSign1XML();
    EXPECT_EQ(std::string::npos, signedText.find("local-file-content"));
    EXPECT_NE(std::string::npos, signedText.find("&ext;"));
    // The failure has the same code as an Id that is not found, so -14 alone does not tell the two
    // apart.
    EXPECT_EQ(-14, IFXSign1(message.c_str(), "b", "sig"));
}

TEST_F(IfxSign, Phase2WritesTheFiveTextsVerbatim)
{
    ASSERT_EQ(0, IFXSign1("<IFX><A Id='a'/></IFX>", "a", "sig"));
    const std::string phase1 = retIFXSign1XML();
    // Holds a bare "&", a literal "&amp;" and a "<". Verbatim means that "&amp;" comes back as
    // those five characters and is not collapsed to "&".
    const char* subject = "/O=A&B Co/OU=R&D &amp; Ops/CN=x<y";
    // The signature and certificate arguments are arbitrary short texts: phase 2 writes what it is
    // given and does not check it against the message.
    ASSERT_EQ(0, IFXSign2(phase1.c_str(), "c2ln", "/CN=Issuer", "1234", subject, "Y2VydA=="));
    const XmlView view(retIFXSign2XML());
    EXPECT_EQ("c2ln", view.string("//ds:SignatureValue"));
    EXPECT_EQ("/CN=Issuer", view.string("//ds:X509IssuerName"));
    EXPECT_EQ("1234", view.string("//ds:X509SerialNumber"));
    EXPECT_EQ(subject, view.string("//ds:X509SubjectName"));
    EXPECT_EQ("Y2VydA==", view.string("//ds:X509Certificate"));
}

TEST_F(IfxSign, Phase2SkipsMissingFieldsAndRefusesAnAmbiguousSignatureValue)
{
    ASSERT_EQ(0, IFXSign1("<IFX><A Id='a'/></IFX>", "a", "sig"));
    std::string withoutSubject = retIFXSign1XML();
    const std::string emptySubject = "<ds:X509SubjectName/>";
    // Relies on the skeleton writing the unfilled element in exactly this self-closed form;
    // otherwise find returns npos and erase throws.
    withoutSubject.erase(withoutSubject.find(emptySubject), emptySubject.size());

    // A missing certificate field is not an error: the result is 0, the other fields are filled,
    // and the removed element is not created again.
    ASSERT_EQ(0, IFXSign2(withoutSubject.c_str(), "c2ln", "/CN=I", "7", "/CN=S", "Y2VydA=="));
    const std::string filled = retIFXSign2XML();
    const XmlView view(filled);
    EXPECT_EQ("c2ln", view.string("//ds:SignatureValue"));
    EXPECT_EQ("7", view.string("//ds:X509SerialNumber"));
    EXPECT_EQ("Y2VydA==", view.string("//ds:X509Certificate"));
    EXPECT_EQ(0, view.count("//ds:X509SubjectName"));

    // A message that already carried a signature has two of each element; the
    // new signature value has no single place, so phase 2 fails and keeps its
    // earlier result.
    const size_t start = filled.find("<ds:Signature");
    // Cuts out the complete filled signature, from its start tag up to the closing IFX tag, and
    // puts it in a fresh message. The first "<ds:Signature" is the outer element, because it comes
    // before SignatureMethod and SignatureValue.
    const std::string presigned = "<IFX><A Id='a'/>" + filled.substr(start, filled.find("</IFX>") - start) + "</IFX>";
    // The embedded signature already has the Id "sig", so a second "sig" would stop phase 1 with
    // -17 before phase 2 could be tested.
    ASSERT_EQ(0, IFXSign1(presigned.c_str(), "a", "sig-2"));
    const std::string twice = retIFXSign1XML();
    EXPECT_EQ(-18, IFXSign2(twice.c_str(), "bmV3", "/CN=I", "8", "/CN=S", "Y2VydA=="));
    EXPECT_EQ(filled, retIFXSign2XML());

    // An unclosed element gives the same -11 as in phase 1, and the earlier result survives this
    // failure as well.
    EXPECT_EQ(-11, IFXSign2("<IFX>", "bmV3", "", "", "", ""));
    EXPECT_EQ(filled, retIFXSign2XML());
}

} // namespace
