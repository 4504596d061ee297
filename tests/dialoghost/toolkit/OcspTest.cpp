// OCSP over loopback, inside the program's own network namespace: the
// openssl ocsp responder over a CA index made by openssl ca, a TLS
// forwarder in front of it, and canned or hand-made replies.
#include "ToolkitTestSupport.h"

#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/test_pki.h"
#include "toolkit/QZCryptOcspHttp.h"
#include "toolkit/openssl_qzx.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvane::test::KeyHandle;
using orvane::test::LoopbackServer;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;

using Handle = orvane::test::OwnedHandle;

Handle certificate(const std::string& derPath)
{
    return orvane::test::certificateFile(derPath);
}

// The PEM reader is a parameter, so T is deduced from it and one body serves both X509 and
// EVP_PKEY. The caller owns the object and frees it with the matching OpenSSL call.
template <class T>
T* loadPem(const std::string& path, T* (*read)(BIO*, T**, pem_password_cb*, void*))
{
    BIO* bio = BIO_new_file(path.c_str(), "r");
    T* object = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return object;
}

// openssl ocsp listening on a free port, stopped by its pid.
class Responder {
public:
    Responder(const std::vector<std::string>& arguments)
    {
        // Close-on-exec applies to the two pipe descriptors themselves. The copies that dup2 puts
        // on 1 and 2 do not inherit the flag, so after execvp the child holds the pipe only as its
        // standard streams.
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Both streams go into the one pipe, so the ACCEPT line is found on either of them and
            // an error message from openssl ends up in the exception text below.
            dup2(out[1], 1);
            dup2(out[1], 2);
            // The pointers borrow from arguments, which stays alive in the forked copy until
            // execvp replaces the process image.
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // _exit skips the exit handlers and stdio flushing that the child copied from the test
            // process; a plain exit would run them a second time.
            _exit(127);
        }
        // The parent must drop its write end. Otherwise a child that dies early would not cause
        // end of file, and the read loop below would block for good.
        close(out[1]);
        // "ACCEPT [::]:N" once it listens.
        std::string seen;
        char c = 0;
        // back() is reached only once "ACCEPT" has been found, so it does not run on an empty
        // string. Waiting for the newline as well keeps the port number from being cut off
        // halfway.
        while (seen.find("ACCEPT") == std::string::npos || seen.back() != '\n') {
            if (read(out[0], &c, 1) != 1)
                break;
            seen += c;
        }
        // The read end stays open as long as the responder runs, because a later write by openssl
        // to a pipe without a reader would raise SIGPIPE.
        output_ = out[0];
        // The last colon is the one before the port: "ACCEPT [::]:45123" gives 45123, and atoi
        // stops at the newline. Text with no colon, or with no digits after it, gives 0, which
        // counts as a failed start.
        const std::size_t colon = seen.rfind(':');
        port_ = colon == std::string::npos ? 0 : std::atoi(seen.c_str() + colon + 1);
        if (port_ == 0) {
            // A constructor that throws does not get its destructor run, so the child and the
            // descriptor have to be released here.
            stop();
            throw std::runtime_error("openssl ocsp did not start: " + seen);
        }
    }
    ~Responder() { stop(); }
    // A copy would signal and reap the same pid and close the same descriptor twice.
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    // Resetting both fields to -1 makes a second call do nothing. The pid_ > 0 test also covers a
    // failed fork, since kill with -1 would signal every process the user may signal. waitpid
    // reaps the child so that no zombie is left.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0)
            close(output_);
        output_ = -1;
    }
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

// The CA with one certificate per status, two responder certificates over
// one key, a responder with a key of its own and a TLS server certificate.
// The responder's index is a copy made before "unknown" was issued.
class OcspTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, since making keys and certificates is slow. The order counts:
    // certificates are issued, then revoked, then the index is copied, and only then is the last
    // certificate issued.
    static void SetUpTestSuite()
    {
        pki_ = new orvane::test::TestPki();
        auto& pki = *pki_;
        certs_ = new Certs();
        Certs& c = *certs_;
        c.good = pki.issue("good");
        // The names are just labels for the issued certificates. Their order fixes the positions
        // used by the revocations below and by the tests.
        for (const char* name : {"keyCompromise", "CACompromise", "certificateHold", "noReason"})
            c.revoked.push_back(pki.issue(name));
        orvane::test::CertSpec responder;
        responder.subject = "/CN=Orvane Test Responder";
        responder.extensions = "extendedKeyUsage = OCSPSigning\n";
        c.responder = pki.issue("responder", responder);
        responder.subject = "/CN=Orvane Second Responder";
        // Reusing the first responder's key yields two certificates that verify the same
        // signatures and differ in subject, which lets a test isolate the name check.
        responder.existingKey = c.responder.keyPem;
        c.sameKeyResponder = pki.issue("responder2", responder);
        responder.subject = "/CN=Orvane Other Responder";
        // Without this reset the third responder would share the first one's key too, and the
        // wrong-key tests would lose their meaning.
        responder.existingKey.clear();
        c.otherResponder = pki.issue("responder3", responder);
        orvane::test::CertSpec server;
        server.subject = "/CN=localhost";
        server.extensions = "subjectAltName = DNS:localhost\n";
        c.server = pki.issue("server", server);
        pki.revoke(c.revoked[0], "keyCompromise");
        pki.revoke(c.revoked[1], "CACompromise");
        pki.revoke(c.revoked[2], "certificateHold");
        // Revoked with no reason given, which the status test expects as the plain QZX_REVOKED
        // code.
        pki.revoke(c.revoked[3]);
        c.index = pki.dir().file("ocsp-index.txt");
        // Copied after the revocations, as a responder reading an earlier copy would still report
        // those certificates as good.
        orvane::test::writeFile(c.index, readFileOrThrow(pki.dir().file("index.txt")));
        c.unknown = pki.issue("unknown");
        // A CA no client trusts.
        c.foreignCa = pki.dir().file("foreign-ca.pem");
        opensslSays({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pki.dir().file("foreign-ca.key"),
                     "-subj", "/CN=Foreign CA", "-days", "30", "-out", c.foreignCa});
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        delete pki_;
    }

    // Each test gets its own store holding just the test CA. If loading fails, the fatal assertion
    // makes gtest skip the test body, so no test runs with an empty store_.
    void SetUp() override
    {
        const std::string ca = readFileOrThrow(pki_->ca().certPem);
        CryptHandle* store = nullptr;
        ASSERT_EQ(QZXCrypt_LoadStore(&store, ca.c_str(), nullptr), QZX_OK);
        store_.reset(store);
    }

    // Port 0 lets the system pick a free port, which Responder then reads from the output. The
    // signer supplies both certificate and key for the replies, and further options are appended
    // at the end.
    static std::unique_ptr<Responder> startResponder(const orvane::test::IssuedCert& signer,
                                                     const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv = {"openssl", "ocsp",        "-index",   certs_->index,
                                         "-port",   "0",           "-rsigner", signer.certPem,
                                         "-rkey",   signer.keyPem, "-CA",      pki_->ca().certPem};
        argv.insert(argv.end(), more.begin(), more.end());
        return std::make_unique<Responder>(argv);
    }

    // The responder argument is the certificate the client is told to expect, not necessarily the
    // one the server signs with. ResponderIdentityAndKey relies on passing two different ones. The
    // remaining inputs are the same for every caller.
    uint32_t status(const orvane::test::IssuedCert& subject, const std::string& url,
                    const orvane::test::IssuedCert& responder, CryptBlob* response = nullptr)
    {
        Handle cert = certificate(subject.certDer);
        Handle responderCert = certificate(responder.certDer);
        return QZXCrypt_OCSPVerifyCert(nullptr, nullptr, cert.get(), store_.get(), responderCert.get(), url.c_str(), 0,
                                       response);
    }

    struct Certs {
        orvane::test::IssuedCert good, responder, sameKeyResponder, otherResponder, server, unknown;
        // By position: 0 is key compromise, 1 is CA compromise, 2 is hold, 3 has no reason.
        std::vector<orvane::test::IssuedCert> revoked;
        std::string index, foreignCa;
    };
    static orvane::test::TestPki* pki_;
    static Certs* certs_;
    Handle store_;
};

orvane::test::TestPki* OcspTest::pki_ = nullptr;
OcspTest::Certs* OcspTest::certs_ = nullptr;

// A missing scheme means plain HTTP on port 80, and the scheme is matched without regard to case.
// A colon after the first slash belongs to the path, so "/a:b" leaves the port at 80. A colon with
// nothing behind it gives port 0 rather than the default.
TEST(OcspUrl, SplitsSchemeHostPortAndPath)
{
    struct Case {
        const char* url;
        int scheme;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://h.example:8080/status", kQzxPlain, "h.example", 8080, "/status"},
        {"https://h.example", kQzxTls, "h.example", 443, "/"},
        {"h.example/q", kQzxPlain, "h.example", 80, "/q"},
        {"HTTPS://h.example/", kQzxTls, "h.example", 443, "/"},
        {"http://h.example/a:b", kQzxPlain, "h.example", 80, "/a:b"},
        {"http://h.example:/x", kQzxPlain, "h.example", 0, "/x"},
    };
    for (const Case& c : cases) {
        QzxOcspUrl parts;
        parseURL(c.url, parts);
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

// Takes each certificate through a live responder. The last one is properly issued by the CA but
// has no row in the copied index, so the answer is "unknown" rather than good or revoked.
TEST_F(OcspTest, CertificateStatusFromTheResponder)
{
    auto responder = startResponder(certs_->responder);
    const std::string url = responder->url();
    EXPECT_EQ(status(certs_->good, url, certs_->responder), QZX_OK);
    EXPECT_EQ(status(certs_->revoked[0], url, certs_->responder), QZX_REVOKED_KEY_COMPROMISE);
    EXPECT_EQ(status(certs_->revoked[1], url, certs_->responder), QZX_REVOKED_CA_COMPROMISE);
    EXPECT_EQ(status(certs_->revoked[2], url, certs_->responder), QZX_REVOKED_HOLD);
    EXPECT_EQ(status(certs_->revoked[3], url, certs_->responder), QZX_REVOKED);
    EXPECT_EQ(status(certs_->unknown, url, certs_->responder), QZX_OCSP_STATUS_UNKNOWN);
}

TEST_F(OcspTest, Base64CopyIsTheResponseAsReceived)
{
    auto responder = startResponder(certs_->responder);
    // Guards received, which the server's handler writes and the test body reads afterwards.
    std::mutex lock;
    std::string received;
    // A relay between client and responder: it passes the request on unchanged and keeps the body
    // of the reply, giving the test an independent record of the bytes the client was sent.
    LoopbackServer recorder([&](const std::string& request) {
        const std::string reply = orvane::test::exchangeWith(responder->port(), request);
        std::lock_guard<std::mutex> hold(lock);
        received = orvane::test::httpBody(reply);
        return reply;
    });
    OwnedBlob base64;
    EXPECT_EQ(status(certs_->revoked[0], "http://127.0.0.1:" + std::to_string(recorder.port()) + "/", certs_->responder,
                     &base64),
              QZX_REVOKED_KEY_COMPROMISE);
    OwnedBlob der;
    ASSERT_EQ(QZXCrypt_Decode(reinterpret_cast<const char*>(base64.blob.data), base64.blob.length, &der, nullptr),
              QZX_OK);
    std::lock_guard<std::mutex> hold(lock);
    // Rules out a match between two empty strings in the next comparison.
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(der.str(), received);
    // The base64 has to be one unbroken line, without the line feeds that PEM-style encoders
    // insert.
    EXPECT_EQ(base64.str().find('\n'), std::string::npos);
}

TEST_F(OcspTest, ResponderIdentityAndKey)
{
    {
        // Signed with the same key under another name.
        auto responder = startResponder(certs_->sameKeyResponder);
        // The signature verifies here because the key is shared, so the differing name is all that
        // can cause the refusal.
        EXPECT_EQ(status(certs_->good, responder->url(), certs_->responder), QZX_OCSP_RESPONDER_MISMATCH);
    }
    {
        auto responder = startResponder(certs_->responder);
        // Name and key both differ this time, and the expected code is the signature one, so a bad
        // signature takes precedence over the name mismatch.
        EXPECT_EQ(status(certs_->good, responder->url(), certs_->otherResponder), QZX_SIGN_FAILED);
    }
    {
        // With this option openssl identifies the responder by a hash of its key instead of its
        // subject name, and the client must accept that form as well.
        auto responder = startResponder(certs_->responder, {"-resp_key_id"});
        EXPECT_EQ(status(certs_->good, responder->url(), certs_->responder), QZX_OK);
    }
}

// DER element at offset: its total length.
std::size_t elementLength(const std::string& der, std::size_t at, std::size_t* header)
{
    // The cast prevents sign extension of bytes from 0x80 upwards, and at() throws on truncated
    // input instead of reading past the end.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der.at(i)); };
    std::size_t length = byte(at + 1);
    std::size_t size = 2;
    // A set high bit means the low seven bits count the length bytes that follow. For 30 82 01 0A,
    // count is 2, length becomes 0x010A = 266, the header is 4 bytes and the total 270. A short
    // form such as 30 0E gives header 2 and total 16.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | byte(at + 2 + i);
        size += count;
    }
    *header = size;
    return size + length;
}

TEST_F(OcspTest, PreparedRequestWithExtensionsIsSignedAndChecked)
{
    auto responder = startResponder(certs_->responder);
    Handle subject = certificate(certs_->good.certDer);
    Handle requestor = certificate(certs_->otherResponder.certDer);
    Handle responderCert = certificate(certs_->responder.certDer);
    KeyHandle key(certs_->otherResponder.keyPem, true);
    const std::string url = responder->url();
    CryptHandle* made = nullptr;
    ASSERT_EQ(QZXCrypt_CreateOCSPRequest(nullptr, subject.get(), store_.get(), url.c_str(), 0, &made), QZX_OK);
    Handle request(made);
    // The same OID and value go in at both levels, with the last argument as the critical flag: 0
    // for the whole request, 1 for the single entry. Reading back different flags below shows that
    // the levels are kept apart.
    ASSERT_EQ(QZXCrypt_OCSPReqAddReqExtensionByOID(request.get(), "1.2.3.4", "abc", 0), QZX_OK);
    ASSERT_EQ(QZXCrypt_OCSPReqAddSingleReqExtensionByOID(request.get(), "1.2.3.4", "abc", 1), QZX_OK);
    // An OID OpenSSL knows already is used as it is; text that is none is refused.
    EXPECT_EQ(QZXCrypt_OCSPReqAddSingleReqExtensionByOID(request.get(), "2.5.29.19", "x", 0), QZX_OK);
    EXPECT_EQ(QZXCrypt_OCSPReqAddReqExtensionByOID(request.get(), "not an oid", "x", 0), QZX_GENERAL);

    OwnedBlob value;
    // Starts at a value no getter should report, so a call that leaves the flag untouched fails
    // the check for 0.
    int critical = -1;
    EXPECT_EQ(QZXCrypt_OCSPReqGetReqExtensionByOID(request.get(), "1.2.3.4", 0, &value, &critical), QZX_OK);
    EXPECT_EQ(value.str(), "abc");
    EXPECT_EQ(critical, 0);
    OwnedBlob single;
    EXPECT_EQ(QZXCrypt_OCSPReqGetSingleReqExtensionByOID(request.get(), "1.2.3.4", 0, &single, &critical), QZX_OK);
    EXPECT_EQ(single.str(), "abc");
    EXPECT_EQ(critical, 1);
    OwnedBlob nonce;
    EXPECT_EQ(QZXCrypt_OCSPReqGetReqExtension(request.get(), "OCSP Nonce", 0, &nonce, nullptr), QZX_OK);
    // The extension value is itself a DER OCTET STRING: 2 bytes of header (04 10) and 16 bytes of
    // nonce make 18.
    EXPECT_EQ(nonce.blob.length, 18u);
    OwnedBlob absent;
    // The two lookups treat a missing extension differently: this one succeeds and leaves the blob
    // empty, while the ByOID variant below returns QZX_ABSENT. Text that names no object at all
    // gets a third result, QZX_BAD_ARGUMENT.
    EXPECT_EQ(QZXCrypt_OCSPReqGetReqExtension(request.get(), "1.2.3.5", 0, &absent, nullptr), QZX_OK);
    EXPECT_EQ(absent.blob.data, nullptr);
    EXPECT_EQ(QZXCrypt_OCSPReqGetReqExtensionByOID(request.get(), "1.2.3.5", 0, &absent, nullptr), QZX_ABSENT);
    EXPECT_EQ(QZXCrypt_OCSPReqGetReqExtensionByOID(request.get(), "no such name", 0, &absent, nullptr),
              QZX_BAD_ARGUMENT);

    CryptHandle* answer = nullptr;
    // Passing the requestor's certificate and key has the request signed before it is sent. The
    // signature stays in the request object, which is why it can be encoded and examined
    // afterwards.
    EXPECT_EQ(QZXCrypt_OCSPVerifyCertByOCSPReq(request.get(), requestor.get(), key, responderCert.get(), url.c_str(), 0,
                                               &answer),
              QZX_OK);
    Handle response(answer);
    ASSERT_NE(answer, nullptr);
    OwnedBlob echoed;
    EXPECT_EQ(QZXCrypt_OCSPRspGetRspExtension(response.get(), "OCSP Nonce", 0, &echoed, nullptr), QZX_OK);
    EXPECT_EQ(echoed.str(), nonce.str());
    OwnedBlob none;
    // The responder does not carry the request's single-entry extension over into its reply.
    EXPECT_EQ(QZXCrypt_OCSPRspGetSingleRspExtensionByOID(response.get(), "1.2.3.4", 0, &none, nullptr), QZX_ABSENT);

    // The request stays signed: its signature verifies over tbsRequest with
    // the requestor's key, and the requestor's certificate travels with it.
    OwnedBlob der;
    ASSERT_EQ(QZXCrypt_EncodeObject(request.get(), QZX_KIND_OCSP_REQUEST, &der, 0, nullptr), QZX_OK);
    const std::string bytes = der.str();
    const std::string extension =
        "\x06\x03\x2A\x03\x04\x04\x03"
        "abc";
    EXPECT_NE(bytes.find(extension), std::string::npos);
    std::size_t header = 0;
    // Called only for the header size: tbsRequest begins right after the header of the outer
    // SEQUENCE.
    elementLength(bytes, 0, &header);
    const std::size_t tbsStart = header;
    const std::size_t tbsLength = elementLength(bytes, tbsStart, &header);
    // [0] { SEQUENCE { algorithm, BIT STRING, [0] certs } }
    std::size_t at = tbsStart + tbsLength;
    // Adding just the header steps into an element, adding the total length steps over it. So the
    // walk enters [0], enters the SEQUENCE and skips the algorithm, ending at the BIT STRING.
    elementLength(bytes, at, &header);
    at += header;
    elementLength(bytes, at, &header);
    at += header;
    at += elementLength(bytes, at, &header);
    const std::size_t bitsLength = elementLength(bytes, at, &header);
    // The first content byte of a BIT STRING counts unused bits and is not part of the signature.
    // With a 256-byte signature the header is 4 and bitsLength 261, so 261 - 4 - 1 = 256 bytes are
    // taken.
    const std::string signature = bytes.substr(at + header + 1, bitsLength - header - 1);
    const auto& dir = pki_->dir();
    // The signature covers the complete DER of tbsRequest, so its own tag and length bytes are
    // written out too.
    orvane::test::writeFile(dir.file("tbs.der"), bytes.substr(tbsStart, tbsLength));
    orvane::test::writeFile(dir.file("request.sig"), signature);
    opensslSays({"pkey", "-in", certs_->otherResponder.keyPem, "-pubout", "-out", dir.file("requestor.pub")});
    EXPECT_NE(opensslSays({"dgst", "-sha1", "-verify", dir.file("requestor.pub"), "-signature", dir.file("request.sig"),
                           dir.file("tbs.der")})
                  .find("Verified OK"),
              std::string::npos);
    orvane::test::writeFile(dir.file("request.der"), bytes);
    const std::string text = opensslSays({"ocsp", "-reqin", dir.file("request.der"), "-req_text"});
    EXPECT_NE(text.find("sha1WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find("Orvane Other Responder"), std::string::npos);
}

TEST_F(OcspTest, HttpsThroughTheForwarder)
{
    auto responder = startResponder(certs_->responder);
    // Ends the TLS connection with the localhost certificate and passes the request on to the
    // responder in plain HTTP.
    LoopbackServer forwarder(
        [&](const std::string& request) { return orvane::test::exchangeWith(responder->port(), request); },
        certs_->server.certPem, certs_->server.keyPem);
    const std::string port = std::to_string(forwarder.port());
    {
        // OpenSSL takes its default trust file from this variable. The inner scope ends this
        // setting before the foreign CA is put in place below.
        orvane::test::ScopedEnv trust("SSL_CERT_FILE", pki_->ca().certPem);
        // A revoked certificate is used so that the expected code can come only from a reply that
        // made it through the tunnel.
        EXPECT_EQ(status(certs_->revoked[0], "https://localhost:" + port + "/", certs_->responder),
                  QZX_REVOKED_KEY_COMPROMISE);
        // The certificate names localhost, not the address.
        EXPECT_EQ(status(certs_->good, "https://127.0.0.1:" + port + "/", certs_->responder), QZX_SEND);
    }
    orvane::test::ScopedEnv trust("SSL_CERT_FILE", certs_->foreignCa);
    // The host name is right this time, but the server's chain does not lead to the trusted CA.
    // TCP connects in both refused cases, hence QZX_SEND and not QZX_CONNECT.
    EXPECT_EQ(status(certs_->good, "https://localhost:" + port + "/", certs_->responder), QZX_SEND);
}

// No Content-Length is sent, so the body ends where the connection closes, as HTTP/1.0 allows.
// Zero bytes in the body survive because it is a std::string.
std::string httpReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n" + body;
}

// Headers without the closing blank line and an empty reply both fail at the HTTP level with
// QZX_GENERAL. The 500 reply is complete, so its empty body reaches the OCSP parser and fails
// there with QZX_OCSP_BAD_BASIC.
TEST_F(OcspTest, CannedReplies)
{
    struct Case {
        // 30 03 0A 01 NN is a SEQUENCE holding one ENUMERATED, the response status. The explicit
        // length 5 is needed for status 0, whose zero byte would otherwise end the string. 4 is
        // unassigned and 7 lies past the defined values, so both map to the catch-all code.
        std::string reply;
        uint32_t expected;
    } cases[] = {
        {httpReply(std::string("\x30\x03\x0A\x01\x01", 5)), QZX_OCSP_MALFORMED_REQUEST},
        {httpReply(std::string("\x30\x03\x0A\x01\x02", 5)), QZX_OCSP_INTERNAL_ERROR},
        {httpReply(std::string("\x30\x03\x0A\x01\x03", 5)), QZX_OCSP_TRY_LATER},
        {httpReply(std::string("\x30\x03\x0A\x01\x05", 5)), QZX_OCSP_SIG_REQUIRED},
        {httpReply(std::string("\x30\x03\x0A\x01\x06", 5)), QZX_OCSP_UNAUTHORIZED},
        {httpReply(std::string("\x30\x03\x0A\x01\x04", 5)), QZX_OCSP_OTHER_STATUS},
        {httpReply(std::string("\x30\x03\x0A\x01\x07", 5)), QZX_OCSP_OTHER_STATUS},
        {httpReply(std::string("\x30\x03\x0A\x01\x00", 5)), QZX_OCSP_NO_RESPONSE_BYTES},
        // responseBytes of type 1.2.3.4
        {httpReply(std::string("\x30\x0E\x0A\x01\x00\xA0\x09\x30\x07\x06\x03\x2A\x03\x04\x04\x00", 16)),
         QZX_OCSP_NOT_BASIC},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n", QZX_GENERAL},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", QZX_OCSP_BAD_BASIC},
        {"", QZX_GENERAL},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](const std::string&) { return c.reply; });
        EXPECT_EQ(status(certs_->good, "http://127.0.0.1:" + std::to_string(server.port()), certs_->responder),
                  c.expected)
            << c.reply;
    }
}

// The raw request of the client, for the client-level cases.
struct Client {
    orvane::test::TestPki& pki;
    // Owned by this object and freed in the destructor; tests may read it but must not free it.
    OCSP_REQUEST* request;
    Client(orvane::test::TestPki& p, const orvane::test::IssuedCert& subject) : pki(p)
    {
        X509* issuer = loadPem<X509>(pki.ca().certPem, PEM_read_bio_X509);
        X509* cert = loadPem<X509>(subject.certPem, PEM_read_bio_X509);
        request = qzxCrypt_CreateOCSPRequest(nullptr, issuer, cert, EVP_sha1(), nullptr, 16, 0, nullptr);
        // Both certificates can go now, since an OCSP request identifies its subject by issuer
        // hashes and serial number rather than by the certificate.
        X509_free(issuer);
        X509_free(cert);
    }
    ~Client() { OCSP_REQUEST_free(request); }
    // On success body is replaced, even by an empty reply; on failure it keeps its former content.
    // The buffer comes from the C heap, so it is released with std::free, which accepts null.
    uint32_t send(const std::string& url, std::string* body)
    {
        unsigned char* bytes = nullptr;
        std::size_t length = 0;
        const uint32_t result = qzxCryptSendOCSPRequest(request, url.c_str(), &bytes, &length, 0);
        if (result == QZX_OK)
            body->assign(reinterpret_cast<const char*>(bytes), length);
        std::free(bytes);
        return result;
    }
};

TEST_F(OcspTest, ClientRequestAndReplyBody)
{
    Client client(*pki_, certs_->good);
    std::string seen;
    // 7 is odd, so i * 7 runs through all 256 byte values in every 256 steps. The body therefore
    // contains zeros, CR and LF, and a client that handled it as text would cut or alter it.
    std::string body(5000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    LoopbackServer server([&](const std::string& request) {
        seen = request;
        return "HTTP/1.0 200 OK\r\n\r\n" + body;
    });
    const std::string port = std::to_string(server.port());
    std::string got;
    ASSERT_EQ(client.send("http://127.0.0.1:" + port + "/status", &got), QZX_OK);
    EXPECT_EQ(got, body);
    // With a null output pointer i2d just computes the encoded length.
    const int derLength = i2d_OCSP_REQUEST(client.request, nullptr);
    // The + 4 keeps the blank line, so the whole header block is compared: an extra, missing or
    // reordered header fails the test.
    EXPECT_EQ(seen.substr(0, seen.find("\r\n\r\n") + 4),
              "POST /status HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                  "\r\nContent-Type: application/ocsp-request\r\nContent-Length: " + std::to_string(derLength) +
                  "\r\n\r\n");
    EXPECT_EQ(orvane::test::httpBody(seen).size(), static_cast<std::size_t>(derLength));

    LoopbackServer failing([](const std::string&) { return std::string("HTTP/1.0 500 Oops\r\n\r\n"); });
    // A leftover value, so that the empty result below proves the string was overwritten.
    got = "x";
    // The client does not turn an HTTP error status into a failure; it hands over the body and
    // leaves the judgement to the OCSP layer.
    EXPECT_EQ(client.send("http://127.0.0.1:" + std::to_string(failing.port()), &got), QZX_OK);
    EXPECT_EQ(got, "");
    EXPECT_EQ(client.send("http://127.0.0.1:" + std::to_string(orvane::test::closedPort()), &got), QZX_CONNECT);
    // The .invalid domain is reserved and does not resolve, which keeps this case apart from the
    // refused connection above.
    EXPECT_EQ(client.send("http://no-such-host.invalid/", &got), QZX_RESOLVE);
    // Text that would end the request line early never goes out.
    EXPECT_EQ(client.send("http://127.0.0.1:" + port + "/a\r\nX-Injected: 1", &got), QZX_GENERAL);
}

// Answers each request for its first certificate ID with a response signed
// by the responder, shaped by the case.
struct Shaped {
    // Echo copies the request's nonce, None leaves it out, Other puts in a fresh random one.
    enum class Nonce { Echo, None, Other } nonce = Nonce::Echo;
    // When set, the reply speaks about serial number 4242 instead of the certificate asked for.
    bool otherCertificate = false;
};

std::string shapedResponse(const std::string& httpRequest, const orvane::test::IssuedCert& responder,
                           const Shaped& shape)
{
    const std::string der = orvane::test::httpBody(httpRequest);
    // d2i moves the pointer it is given, so it works on a separate cursor.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    OCSP_REQUEST* request = d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(der.size()));
    // The get0 calls return pointers into the request. The copy can be altered and freed without
    // touching the request, which is still needed for its nonce.
    OCSP_CERTID* id = OCSP_CERTID_dup(OCSP_onereq_get0_id(OCSP_request_onereq_get0(request, 0)));
    if (shape.otherCertificate) {
        ASN1_INTEGER* serial = nullptr;
        // Yields a pointer to the serial inside id, so setting it changes id in place while the
        // issuer hashes stay the same.
        OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, id);
        ASN1_INTEGER_set(serial, 4242);
    }
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    // Reports the certificate as revoked, so a reply that passes the checks is told apart from a
    // plain QZX_OK. The same time serves as revocation time and thisUpdate, and there is no
    // nextUpdate.
    OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_REVOKED, OCSP_REVOKED_STATUS_KEYCOMPROMISE, now, now, nullptr);
    if (shape.nonce == Shaped::Nonce::Echo)
        OCSP_copy_nonce(basic, request);
    else if (shape.nonce == Shaped::Nonce::Other)
        OCSP_basic_add1_nonce(basic, nullptr, 16);
    X509* signer = loadPem<X509>(responder.certPem, PEM_read_bio_X509);
    EVP_PKEY* key = loadPem<EVP_PKEY>(responder.keyPem, PEM_read_bio_PrivateKey);
    // Signing comes after the status and the nonce because the signature covers both.
    OCSP_basic_sign(basic, signer, key, EVP_sha256(), nullptr, 0);
    OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    // Starting from null makes i2d allocate the buffer, which is why it goes back through
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int length = i2d_OCSP_RESPONSE(response, &out);
    std::string body(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    OCSP_RESPONSE_free(response);
    OCSP_BASICRESP_free(basic);
    X509_free(signer);
    EVP_PKEY_free(key);
    ASN1_TIME_free(now);
    OCSP_CERTID_free(id);
    OCSP_REQUEST_free(request);
    return httpReply(body);
}

// The first row is the control: a matching nonce and certificate ID let the revoked status
// through. Each later row breaks one of the two, so its code points at that check.
TEST_F(OcspTest, NonceAndSingleResponseChecks)
{
    struct Case {
        Shaped shape;
        uint32_t expected;
    } cases[] = {
        {{Shaped::Nonce::Echo, false}, QZX_REVOKED_KEY_COMPROMISE},
        {{Shaped::Nonce::None, false}, QZX_OCSP_NONCE},
        {{Shaped::Nonce::Other, false}, QZX_OCSP_NONCE},
        {{Shaped::Nonce::Echo, true}, QZX_OCSP_NO_SINGLE_RESPONSE},
    };
    for (const Case& c : cases) {
        std::string last;
        LoopbackServer server([&](const std::string& request) {
            // Kept so that the very reply refused over its certificate ID can be verified again
            // below without a request.
            last = shapedResponse(request, certs_->responder, c.shape);
            return last;
        });
        EXPECT_EQ(status(certs_->good, "http://127.0.0.1:" + std::to_string(server.port()), certs_->responder),
                  c.expected);
        if (c.shape.otherCertificate) {
            // Without a certificate to look for, the first single response counts.
            Handle responderCert = certificate(certs_->responder.certDer);
            const std::string der = orvane::test::httpBody(last);
            EXPECT_EQ(QZXCryptOCSPVerifyResponse(responderCert.get(), static_cast<uint32_t>(der.size()),
                                                 reinterpret_cast<const unsigned char*>(der.data()), 0),
                      QZX_REVOKED_KEY_COMPROMISE);
        }
    }
}

TEST_F(OcspTest, ResponderIdByKeyMustHashTheResponderKey)
{
    X509* signer = loadPem<X509>(certs_->responder.certPem, PEM_read_bio_X509);
    X509* other = loadPem<X509>(certs_->otherResponder.certPem, PEM_read_bio_X509);
    EVP_PKEY* key = loadPem<EVP_PKEY>(certs_->responder.keyPem, PEM_read_bio_PrivateKey);
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    // The flag puts a hash of the signer's public key in the responder ID instead of the subject
    // name. No single response was added, so the QZX_OK below rests on the signature and the
    // identity alone.
    ASSERT_EQ(OCSP_basic_sign(basic, signer, key, EVP_sha256(), nullptr, OCSP_RESPID_KEY), 1);
    EXPECT_EQ(qzxCrypt_Validate_OCSP_RESPONSE(signer, basic, nullptr, 0), QZX_OK);
    // The other certificate holds a different key, so the hash in the responder ID does not fit
    // it.
    EXPECT_EQ(qzxCrypt_Validate_OCSP_RESPONSE(other, basic, nullptr, 0), QZX_SIGNATURE_MISMATCH);
    OCSP_BASICRESP_free(basic);
    EVP_PKEY_free(key);
    X509_free(other);
    X509_free(signer);
}

} // namespace
