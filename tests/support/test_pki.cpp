/*
 * Drives the openssl command line inside one temporary folder that holds the keys, requests,
 * certificates and the CA's database. The constructor writes the CA configuration and makes the
 * self-signed CA certificate; issuing, revoking and CRL creation then work from those files.
 * Issuing and revoking update the database and makeCrl reads it, so a certificate must be revoked
 * before the CRL that is to list it is made. File names come from the caller's name, so using a
 * name again for the same kind of file replaces the earlier one.
 */
#include "support/test_pki.h"

#include <fstream>
#include <stdexcept>

#include "support/process.h"

namespace orvane::test {

namespace {

// openssl ca needs a database; issuing stays in this folder.
void writeCaConfig(const TempDir &dir)
{
    // Opening the stream is enough to create the empty database that openssl ca expects. Each of
    // these temporary streams closes at the end of its statement, so the files are complete before
    // openssl runs.
    std::ofstream(dir.file("index.txt"));
    // The serial file is read as hex: the first certificate gets 0x1000 (4096), and openssl ca
    // advances the number after each issue.
    std::ofstream(dir.file("serial")) << "1000\n";
    // With unique_subject off, one subject can be certified repeatedly. The policy section also
    // acts as a filter: openssl ca drops subject fields it does not list, so a locality (L=) in a
    // CertSpec subject would not reach the certificate.
    std::ofstream(dir.file("ca.cnf")) << "[ca]\n"
                                         "default_ca = test_ca\n"
                                         "[test_ca]\n"
                                         "database = "
                                      << dir.file("index.txt")
                                      << "\n"
                                         "new_certs_dir = "
                                      << dir.path()
                                      << "\n"
                                         "serial = "
                                      << dir.file("serial")
                                      << "\n"
                                         "default_md = sha256\n"
                                         "policy = anything\n"
                                         "unique_subject = no\n"
                                         "email_in_dn = no\n"
                                         "[anything]\n"
                                         "commonName = optional\n"
                                         "countryName = optional\n"
                                         "organizationName = optional\n"
                                         "organizationalUnitName = optional\n"
                                         "serialNumber = optional\n"
                                         "[crl_ext]\n"
                                         "authorityKeyIdentifier = keyid:always\n";
}

std::string extensionFile(const TempDir &dir, const std::string &name, const CertSpec &spec)
{
    const std::string file = dir.file(name + ".ext");
    std::ofstream out(file);
    out << "[ext]\n"
           "basicConstraints = CA:FALSE\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n";
    if (!spec.keyUsage.empty())
        out << "keyUsage = critical," << spec.keyUsage << "\n";
    // Must stay last: the caller's text may open sections of its own, and a line written after
    // those would no longer belong to [ext].
    out << spec.extensions;
    return file;
}

} // namespace

// The order matters: dir_ has to exist before the configuration is written into it, and the CA key
// before the certificate that it signs.
TestPki::TestPki() : dir_("orvane-pki")
{
    writeCaConfig(dir_);
    ca_.keyPem = newKey("ca", "rsa:2048");
    ca_.certPem = dir_.file("ca.pem");
    ca_.certDer = dir_.file("ca.der");
    // This certificate is self-signed by openssl req, so it gets no entry in the CA database.
    runChecked({"openssl", "req", "-x509", "-new", "-key", ca_.keyPem, "-subj", "/CN=Orvane Test CA", "-days", "3650",
                "-sha256", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign", "-out", ca_.certPem});
    runChecked({"openssl", "x509", "-in", ca_.certPem, "-outform", "DER", "-out", ca_.certDer});
}

std::string TestPki::newKey(const std::string &name, const std::string &keyType)
{
    const std::string key = dir_.file(name + ".key");
    // "ec:prime256v1" splits into kind "ec" and param "prime256v1". Without a colon the whole
    // string is the kind and param is empty, so plain "rsa" gives 2048 bits and plain "ec" gives
    // prime256v1.
    const size_t colon = keyType.find(':');
    const std::string kind = keyType.substr(0, colon);
    const std::string param = colon == std::string::npos ? "" : keyType.substr(colon + 1);
    if (kind == "rsa")
        runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:" + (param.empty() ? std::string("2048") : param), "-out", key});
    else if (kind == "ec")
        runChecked({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:" + (param.empty() ? std::string("prime256v1") : param), "-out", key});
    else
        throw std::invalid_argument("unknown key type " + keyType);
    return key;
}

// Works in two steps: a request carries the subject and public key, then openssl ca signs it and
// records the result in the database. The stem "ca" belongs to the CA's own files, so name must be
// something else.
IssuedCert TestPki::issue(const std::string &name, const CertSpec &spec)
{
    IssuedCert cert;
    // With existingKey the result refers to the caller's file itself; no copy is made under the
    // new name.
    cert.keyPem = spec.existingKey.empty() ? newKey(name, spec.keyType) : spec.existingKey;
    cert.certPem = dir_.file(name + ".pem");
    cert.certDer = dir_.file(name + ".der");
    const std::string csr = dir_.file(name + ".csr");
    runChecked({"openssl", "req", "-new", "-key", cert.keyPem, "-subj", spec.subject, "-out", csr});

    // -batch suppresses the confirmation prompts, which would stall an unattended test, and
    // -notext keeps the readable dump out of the PEM file. The extensions come from the extension
    // file, not from the request.
    std::vector<std::string> argv = {"openssl",     "ca",
                                     "-batch",      "-notext",
                                     "-config",     dir_.file("ca.cnf"),
                                     "-cert",       ca_.certPem,
                                     "-keyfile",    ca_.keyPem,
                                     "-in",         csr,
                                     "-out",        cert.certPem,
                                     "-extfile",    extensionFile(dir_, name, spec),
                                     "-extensions", "ext"};
    if (!spec.notBefore.empty())
        argv.insert(argv.end(), {"-startdate", spec.notBefore});
    // An explicit end date takes the place of a day count, so just one of the two is passed.
    if (!spec.notAfter.empty())
        argv.insert(argv.end(), {"-enddate", spec.notAfter});
    else
        argv.insert(argv.end(), {"-days", "365"});
    runChecked(argv);
    // Converted from the signed PEM, so both files hold the same certificate.
    runChecked({"openssl", "x509", "-in", cert.certPem, "-outform", "DER", "-out", cert.certDer});
    return cert;
}

std::string TestPki::makePfx(const std::string &name, const IssuedCert &cert, const std::string &password, bool legacy)
{
    const std::string pfx = dir_.file(name + ".pfx");
    std::vector<std::string> argv = {"openssl",    "pkcs12",    "-export",   "-inkey",   cert.keyPem,        "-in",
                                     cert.certPem, "-certfile", ca_.certPem, "-passout", "pass:" + password, "-out",
                                     pfx};
    // In OpenSSL 3 the old RC2 algorithm lives in a separate legacy provider, which this switch
    // loads.
    if (legacy)
        argv.push_back("-legacy");
    runChecked(argv);
    return pfx;
}

// Changes the database entry only. The certificate file and CRLs made earlier stay as they are, so
// a new makeCrl call is needed for the revocation to show.
void TestPki::revoke(const IssuedCert &cert, const std::string &reason)
{
    std::vector<std::string> argv = {"openssl",   "ca",       "-config",  dir_.file("ca.cnf"), "-cert",
                                     ca_.certPem, "-keyfile", ca_.keyPem, "-revoke",           cert.certPem};
    // A reason is written to CRLs as an entry extension, which the version 1 format cannot hold.
    if (!reason.empty())
        argv.insert(argv.end(), {"-crl_reason", reason});
    runChecked(argv);
}

std::string TestPki::makeCrl(const std::string &name, const CrlSpec &spec)
{
    const std::string crl = dir_.file(name + ".crl.pem");
    std::vector<std::string> argv = {"openssl",           "ca",    "-gencrl",   "-config",
                                     dir_.file("ca.cnf"), "-cert", ca_.certPem, "-keyfile",
                                     ca_.keyPem,          "-out",  crl};
    // Naming an extension section is what makes openssl write version 2. The configuration sets no
    // default section, so leaving the option out gives version 1.
    if (!spec.version1)
        argv.insert(argv.end(), {"-crlexts", "crl_ext"});
    if (!spec.lastUpdate.empty())
        argv.insert(argv.end(), {"-crl_lastupdate", spec.lastUpdate});
    if (!spec.nextUpdate.empty())
        argv.insert(argv.end(), {"-crl_nextupdate", spec.nextUpdate});
    else
        argv.insert(argv.end(), {"-crldays", "30"});
    runChecked(argv);
    return crl;
}

} // namespace orvane::test
