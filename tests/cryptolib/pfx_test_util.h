// Helpers for the PFX library tests: a private settings folder, a small PKI
// of a root and an intermediate CA run with `openssl ca` (chosen serials,
// dates and subjects), and files in and out of base64.
#ifndef ORVANE_TESTS_CRYPTOLIB_PFX_TEST_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_PFX_TEST_UTIL_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pfx/pfx.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "zela_cert_util.h"
#include "support/files.h"

namespace orvane::test {

inline const char kTestPassphrase[] = "test-key-files-pass-phrase";
inline const char kTestSuffix[] = "Qwer";


inline bool fileExists(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

inline unsigned modeOf(const std::string &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

inline std::vector<unsigned char> decodeBase64(const std::string &text)
{
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return {};
    std::size_t length = static_cast<std::size_t>(n);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --length;
    bytes.resize(length);
    return bytes;
}

inline std::string asString(const std::vector<unsigned char> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One certificate authority of `openssl ca`, with its own database.
struct MiniCa {
    std::string dir;
    std::string key;  // PEM
    std::string cert; // PEM
};

// What to issue: the request (PEM file), subject (openssl -subj form, UTF-8)
// and optionally the serial (hexadecimal), dates and CA flag.
struct IssueSpec {
    std::string subject;
    std::string serialHex;
    std::string startDate; // YYYYMMDDHHMMSSZ
    std::string endDate;
    bool ca = false;
};

class PfxPki {
public:
    PfxPki() : dir_("orvane-pfx-pki")
    {
        root_ = makeCa("root", "/C=TW/O=Orvane Test/CN=Orvane Root CA", nullptr);
        intermediate_ = makeCa("inter", "/C=TW/O=Orvane Test/CN=Orvane Issuing CA", &root_);
    }

    const MiniCa &root() const { return root_; }
    const MiniCa &intermediate() const { return intermediate_; }
    const TempDir &dir() const { return dir_; }

    // A PEM certificate for the request, issued by ca; returns its file.
    std::string issue(const MiniCa &ca, const std::string &requestPem, const std::string &name, const IssueSpec &spec)
    {
        const std::string out = dir_.file(name + ".pem");
        const std::string ext = dir_.file(name + ".ext");
        writeFile(ext, spec.ca ? "basicConstraints=critical,CA:TRUE\n"
                                 "keyUsage=critical,keyCertSign,cRLSign\n"
                               : "basicConstraints=CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature,nonRepudiation\n");
        if (!spec.serialHex.empty())
            writeFile(ca.dir + "/serial", spec.serialHex + "\n");
        std::vector<std::string> argv = {
            "openssl",  "ca",   "-batch", "-notext",  "-utf8", "-config", ca.dir + "/ca.cnf", "-in",
            requestPem, "-out", out,      "-extfile", ext,     "-subj",   spec.subject};
        if (!spec.startDate.empty())
            argv.insert(argv.end(), {"-startdate", spec.startDate});
        argv.insert(argv.end(), {"-enddate", spec.endDate.empty() ? "20401231000000Z" : spec.endDate});
        runChecked(argv);
        runChecked({"openssl", "x509", "-in", out, "-outform", "DER", "-out", dir_.file(name + ".der")});
        return out;
    }

    // A new key and request (PEM files under name) issued by ca.
    std::string issueNew(const MiniCa &ca, const std::string &name, const IssueSpec &spec)
    {
        runChecked({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_.file(name + ".key"),
                    "-subj", "/CN=placeholder", "-out", dir_.file(name + ".csr")});
        return issue(ca, dir_.file(name + ".csr"), name, spec);
    }

    // A request given as base64 DER (the library's) to a PEM file.
    std::string requestFile(const std::string &base64Der, const std::string &name)
    {
        const std::string der = dir_.file(name + ".csr.der");
        writeFile(der, asString(decodeBase64(base64Der)));
        const std::string pem = dir_.file(name + ".csr");
        runChecked({"openssl", "req", "-inform", "DER", "-in", der, "-out", pem});
        return pem;
    }

    // Base64 of a DER PKCS#7 holding the certificate files in this order.
    std::string chain(const std::vector<std::string> &certFiles, const std::string &name)
    {
        std::vector<std::string> argv = {
            "openssl", "crl2pkcs7", "-nocrl", "-outform", "DER", "-out", dir_.file(name + ".p7b")};
        for (const std::string &file : certFiles)
            argv.insert(argv.end(), {"-certfile", file});
        runChecked(argv);
        return fileBase64(dir_.file(name + ".p7b"));
    }

private:
    MiniCa makeCa(const std::string &name, const std::string &subject, const MiniCa *issuer)
    {
        MiniCa ca;
        ca.dir = dir_.file(name);
        runChecked({"mkdir", "-p", ca.dir});
        writeFile(ca.dir + "/index.txt", "");
        writeFile(ca.dir + "/serial", "1000\n");
        writeFile(ca.dir + "/ca.cnf",
                  "[ca]\ndefault_ca = this_ca\n[this_ca]\n"
                  "database = " +
                      ca.dir +
                      "/index.txt\n"
                      "new_certs_dir = " +
                      ca.dir +
                      "\n"
                      "serial = " +
                      ca.dir +
                      "/serial\n"
                      "certificate = " +
                      ca.dir +
                      "/ca.pem\n"
                      "private_key = " +
                      ca.dir +
                      "/ca.key\n"
                      "default_md = sha256\npolicy = anything\npreserve = yes\n"
                      "unique_subject = no\nemail_in_dn = no\n"
                      "[anything]\ncountryName = optional\norganizationName = optional\n"
                      "commonName = optional\n");
        ca.key = ca.dir + "/ca.key";
        ca.cert = ca.dir + "/ca.pem";
        if (issuer == nullptr) {
            runChecked({"openssl", "req",
                        "-x509",   "-new",
                        "-newkey", "rsa:2048",
                        "-nodes",  "-keyout",
                        ca.key,    "-subj",
                        subject,   "-days",
                        "3650",    "-sha256",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                        "-out",    ca.cert});
            return ca;
        }
        runChecked({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.key, "-subj", subject,
                    "-out", ca.dir + "/ca.csr"});
        IssueSpec spec;
        spec.subject = subject;
        spec.ca = true;
        const std::string issued = issue(*issuer, ca.dir + "/ca.csr", name + "-ca", spec);
        runChecked({"cp", issued, ca.cert});
        return ca;
    }

    TempDir dir_;
    MiniCa root_;
    MiniCa intermediate_;
};

// The library's PFX state left as a fresh one would have it as far as the
// tests care: no request key, nothing loaded.
inline void forgetPfxState()
{
    PFX_MakePKCS10("reset", 1); // a refused size leaves no request key
    PFX_signclean();
}

// HOME and the settings folder point at a private folder holding the two
// settings of the PFX library.
class PfxTest : public ::testing::Test {
protected:
    PfxTest()
        : home_("orvane-pfx-home"), homeEnv_("HOME", home_.path()), configEnv_("XDG_CONFIG_HOME", home_.file("config"))
    {
        runChecked({"mkdir", "-p", settingsDir()});
        writeSetting("pfx-key-passphrase", std::string(kTestPassphrase) + "\n");
        writeSetting("mobile-key-suffix", std::string(kTestSuffix) + "\n");
        keyFolder_ = home_.path() + "/";
    }
    ~PfxTest() override { forgetPfxState(); }

    std::string settingsDir() const { return home_.file("config") + "/orvane-agent"; }
    void writeSetting(const std::string &name, const std::string &value)
    {
        writeFile(settingsDir() + "/" + name, value);
    }

    // The key file of a certificate or request key, as openssl names it.
    std::string keyFileOf(const std::string &pemFile, bool request)
    {
        const std::string pub = home_.file("pub.pem");
        if (request)
            runChecked({"openssl", "req", "-in", pemFile, "-noout", "-pubkey", "-out", pub});
        else
            runChecked({"openssl", "x509", "-in", pemFile, "-noout", "-pubkey", "-out", pub});
        const std::string pkcs1 = home_.file("pub-pkcs1.pem");
        runChecked({"openssl", "rsa", "-pubin", "-in", pub, "-RSAPublicKey_out", "-out", pkcs1});
        const std::string text = readFile(pkcs1);
        unsigned char digest[32];
        EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr);
        std::string hex;
        char pair[3];
        for (const unsigned char byte : digest) {
            std::snprintf(pair, sizeof pair, "%02x", byte);
            hex += pair;
        }
        return keyFolder_ + hex + ".p8";
    }

    TempDir home_;
    ScopedEnv homeEnv_;
    ScopedEnv configEnv_;
    std::string keyFolder_;
};

} // namespace orvane::test

#endif
