/*
 * Checks how the toolkit puts certificates and CRLs into an OpenSSL X509_STORE, finds them again,
 * and walks a chain with or without revocation checks. The fixture builds a small EC hierarchy
 * once through the openssl command line, loads it into static members, and lends those pointers to
 * the tests. Each test then builds its own stores and CRLs, calls the toolkit, and compares return
 * values with the error left in the X509_STORE_CTX. Chains run from the leaf to the root, so depth
 * 0 is the leaf.
 */
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/openssl_modify.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane::test::opensslSays;

// The certificate is borrowed. Only its serial number goes into the CRL entry, so the entry says
// nothing else about which certificate was meant.
struct Revocation {
    X509* certificate;
    // Counted from the moment makeCrl runs; a negative value lies in the past, so -10 is ten
    // seconds before.
    long secondsFromNow;
    int reason; // -1: no reasonCode
};

// root -> inter -> leaves, with CRLs made here so their times, versions,
// identifiers and entries can be chosen.
class ToolkitStore : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The order matters: keys come before requests, and
    // an issuer's certificate must be on disk before anything is signed with it.
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir("toolkit-store");
        const auto f = [](const std::string& name) { return dir_->file(name); };
        for (const char* name : {"root", "inter", "inter2", "leaf"})
            opensslSays({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                         f(std::string(name) + ".key")});
        // The root gets 30 days where issue() gives 20, so the chain's earliest expiry comes from
        // an issued certificate.
        opensslSays({"req", "-x509", "-new", "-key", f("root.key"), "-subj", "/CN=Store Root", "-days", "30", "-out",
                     f("root.pem")});
        // The hash option derives the subject key identifier from the public key. makeCrl copies
        // that identifier into a CRL, so an issuer needs one.
        orvane::test::writeFile(
            f("ca.ext"),
            "basicConstraints=critical,CA:TRUE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
        orvane::test::writeFile(f("leaf.ext"), "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
        // inter and inter2 share a subject name but differ in key, serial and key identifier. That
        // lets the tests tell a match by name from a match by key.
        issue("inter", "inter.key", "/CN=Store Inter", "root", "root.key", "ca.ext", 2);
        issue("inter2", "inter2.key", "/CN=Store Inter", "root", "root.key", "ca.ext", 3);
        // Both leaves use one key; name and serial set them apart, and the serial (10 or 11) is
        // what a CRL entry records.
        issue("good", "leaf.key", "/CN=Good", "inter", "inter.key", "leaf.ext", 10);
        issue("bad", "leaf.key", "/CN=Bad", "inter", "inter.key", "leaf.ext", 11);
        // This order fixes the indexes that the accessors root() to bad() use.
        for (const char* name : {"root", "inter", "inter2", "good", "bad"})
            certs_.push_back(load<X509>(f(std::string(name) + ".pem"), PEM_read_bio_X509));
        interKey_ = load<EVP_PKEY>(f("inter.key"), PEM_read_bio_PrivateKey);
        inter2Key_ = load<EVP_PKEY>(f("inter2.key"), PEM_read_bio_PrivateKey);
    }
    static void TearDownTestSuite()
    {
        for (X509* c : certs_)
            X509_free(c);
        certs_.clear();
        EVP_PKEY_free(interKey_);
        EVP_PKEY_free(inter2Key_);
        delete dir_;
    }
    // Makes a request and has the issuer sign it, leaving name.csr and name.pem in the directory.
    // The extensions come from the ext file, not from the request.
    static void issue(const std::string& name, const std::string& key, const std::string& subject,
                      const std::string& issuer, const std::string& issuerKey, const std::string& ext, int serial)
    {
        const auto f = [](const std::string& n) { return dir_->file(n); };
        opensslSays({"req", "-new", "-key", f(key), "-subj", subject, "-out", f(name + ".csr")});
        opensslSays({"x509", "-req", "-in", f(name + ".csr"), "-CA", f(issuer + ".pem"), "-CAkey", f(issuerKey),
                     "-set_serial", std::to_string(serial), "-days", "20", "-extfile", f(ext), "-out",
                     f(name + ".pem")});
    }
    // The PEM readers for certificates and private keys have the same shape, so one template
    // serves both. The null second argument asks for a new object, which the caller then owns.
    template <class T>
    static T* load(const std::string& path, T* (*read)(BIO*, T**, pem_password_cb*, void*))
    {
        BIO* bio = BIO_new_file(path.c_str(), "r");
        T* object = read(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return object;
    }

    // These accessors lend the fixture's pointers. A caller that hands one to something that will
    // free it must add a reference first.
    static X509* root() { return certs_[0]; }
    static X509* inter() { return certs_[1]; }
    static X509* inter2() { return certs_[2]; }
    static X509* good() { return certs_[3]; }
    static X509* bad() { return certs_[4]; }

    // A CRL of an issuer; version 2 with the issuer's key identifier when
    // asked; nextUpdate only when given.
    static X509_CRL* makeCrl(X509* issuer, EVP_PKEY* key, const std::vector<Revocation>& entries, bool v2 = true,
                             long lastUpdate = -60, std::optional<long> nextUpdate = 3600)
    {
        // The caller owns the result. A new CRL has no version field, which means version 1.
        X509_CRL* crl = X509_CRL_new();
        X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
        // ASN1_TIME_adj allocates when given null; its last argument is the offset in seconds. The
        // set1 setters copy, so this one object can serve both dates.
        ASN1_TIME* time = ASN1_TIME_adj(nullptr, std::time(nullptr), 0, lastUpdate);
        X509_CRL_set1_lastUpdate(crl, time);
        if (nextUpdate) {
            ASN1_TIME_adj(time, std::time(nullptr), 0, *nextUpdate);
            X509_CRL_set1_nextUpdate(crl, time);
        }
        ASN1_TIME_free(time);
        for (const Revocation& entry : entries) {
            X509_REVOKED* revoked = X509_REVOKED_new();
            // The setter stores a copy of the serial; the cast is there because its parameter is
            // not const.
            X509_REVOKED_set_serialNumber(revoked,
                                          const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(entry.certificate)));
            ASN1_TIME* date = ASN1_TIME_adj(nullptr, std::time(nullptr), 0, entry.secondsFromNow);
            X509_REVOKED_set_revocationDate(revoked, date);
            ASN1_TIME_free(date);
            // Reason 0 is still written as an extension. Only a negative value leaves it out, and
            // the tests expect different errors for the two.
            if (entry.reason >= 0) {
                ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
                ASN1_ENUMERATED_set(reason, entry.reason);
                X509_REVOKED_add1_ext_i2d(revoked, NID_crl_reason, reason, 0, 0);
                ASN1_ENUMERATED_free(reason);
            }
            // add0 hands the entry over to the CRL, so it is not freed here.
            X509_CRL_add0_revoked(crl, revoked);
        }
        if (v2) {
            // Version numbers are stored from zero, so 1 means version 2, the one that may carry
            // extensions.
            X509_CRL_set_version(crl, 1);
            AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
            // Duplicated because AUTHORITY_KEYID_free releases the identifier, while the original
            // belongs to the issuer's certificate.
            akid->keyid = ASN1_OCTET_STRING_dup(X509_get0_subject_key_id(issuer));
            X509_CRL_add1_ext_i2d(crl, NID_authority_key_identifier, akid, 0, 0);
            AUTHORITY_KEYID_free(akid);
        }
        // Sorting and signing come last, in this order: the signature covers the entries as they
        // stand, so a later change would break it.
        X509_CRL_sort(crl);
        X509_CRL_sign(crl, key, EVP_sha256());
        return crl;
    }

    // Static because gtest makes a new fixture object for each test, while the certificates are
    // made once.
    static orvane::test::TempDir* dir_;
    static std::vector<X509*> certs_;
    static EVP_PKEY* interKey_;
    static EVP_PKEY* inter2Key_;
};

orvane::test::TempDir* ToolkitStore::dir_ = nullptr;
std::vector<X509*> ToolkitStore::certs_;
EVP_PKEY* ToolkitStore::interKey_ = nullptr;
EVP_PKEY* ToolkitStore::inter2Key_ = nullptr;

struct Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
    int count(X509_LOOKUP_TYPE type) const
    {
        int n = 0;
        // get0 lends the store's own list, so it is not freed.
        STACK_OF(X509_OBJECT)* list = X509_STORE_get0_objects(store);
        for (int i = 0; i < sk_X509_OBJECT_num(list); ++i)
            n += X509_OBJECT_get_type(sk_X509_OBJECT_value(list, i)) == type;
        return n;
    }
};

struct Crl {
    X509_CRL* crl;
    ~Crl() { X509_CRL_free(crl); }
};

TEST_F(ToolkitStore, AddingCertificatesAndCrls)
{
    Store store;
    EXPECT_EQ(qzxCrypt_X509_STORE_add_cert1(store.store, inter()), 1);
    // The duplicate is refused with 0. Clearing the error queue afterwards keeps anything it left
    // there away from later calls.
    EXPECT_EQ(qzxCrypt_X509_STORE_add_cert1(store.store, inter()), 0);
    ERR_clear_error();
    EXPECT_EQ(qzxCrypt_X509_STORE_add_cert1(store.store, inter2()), 1); // same name, another certificate
    EXPECT_EQ(store.count(X509_LU_X509), 2);

    Crl older{makeCrl(inter(), interKey_, {})};
    // Both CRLs use the same time offsets; what tells them apart below is their entries, none
    // against one.
    Crl newer{makeCrl(inter(), interKey_, {{bad(), -10, 1}})};
    Crl otherKey{makeCrl(inter2(), inter2Key_, {})};
    EXPECT_EQ(qzxCrypt_X509_STORE_add_crl1(store.store, older.crl), 1);
    EXPECT_EQ(qzxCrypt_X509_STORE_add_crl1(store.store, newer.crl), 1);
    // The second CRL took the first one's place, since both come from the same issuer name and
    // key. The CRL made with inter2's key is kept beside it.
    EXPECT_EQ(store.count(X509_LU_CRL), 1);
    EXPECT_EQ(qzxCrypt_X509_STORE_add_crl1(store.store, otherKey.crl), 1);
    EXPECT_EQ(store.count(X509_LU_CRL), 2);
    EXPECT_EQ(X509_CRL_cmp1(older.crl, newer.crl), 0);
    EXPECT_NE(X509_CRL_cmp1(older.crl, otherKey.crl), 0);

    // The CRL now in the store for inter's key is the newer one.
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store.store, good(), nullptr);
    X509_CRL* found = nullptr;
    ASSERT_EQ(qzxCrypt_X509_STORE_CTX_get_crl(&found, context, inter()), 1);
    EXPECT_EQ(X509_CRL_cmp(found, newer.crl), 0);
    // X509_CRL_cmp looks only at issuer names, so the entry count is what shows that the newer CRL
    // was found.
    EXPECT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(found)), 1);
    X509_CRL_free(found);
    ASSERT_EQ(qzxCrypt_X509_STORE_CTX_get_crl(&found, context, inter2()), 1);
    // OpenSSL gives a null list, not an empty one, for a CRL to which no entry was added.
    EXPECT_EQ(X509_CRL_get_REVOKED(found), nullptr);
    X509_CRL_free(found);
    X509* issuer = nullptr;
    // Two certificates in the store bear the CRL's issuer name; its key identifier has to pick
    // inter2.
    ASSERT_EQ(qzxCrypt_X509_STORE_CTX_get_crl_issuer(&issuer, context, otherKey.crl), 1);
    EXPECT_EQ(X509_cmp(issuer, inter2()), 0);
    X509_free(issuer);
    X509_STORE_CTX_free(context);
}

TEST_F(ToolkitStore, IssuerOfACrl)
{
    // The routine answers 0 for a match and -1 otherwise. A version 1 CRL has no key identifier,
    // so the name alone decides.
    Crl v1{makeCrl(inter(), interKey_, {}, false)};
    EXPECT_EQ(X509_CRL_issuer_by(v1.crl, inter2(), true), 0); // any certificate of the name
    EXPECT_EQ(X509_CRL_issuer_by(v1.crl, root(), true), -1);
    // With the last argument false the name is not held against the root.
    EXPECT_EQ(X509_CRL_issuer_by(v1.crl, root(), false), 0);
    Crl v2{makeCrl(inter(), interKey_, {})};
    EXPECT_EQ(X509_CRL_issuer_by(v2.crl, inter(), true), 0);
    EXPECT_EQ(X509_CRL_issuer_by(v2.crl, inter2(), true), -1);
    // Version 2 without an authority key identifier, for an issuer with a
    // subject key identifier.
    X509_CRL* bare = makeCrl(inter(), interKey_, {}, false);
    // makeCrl ties the identifier to version 2, so the version is raised by hand to get one
    // without the other.
    X509_CRL_set_version(bare, 1);
    EXPECT_EQ(X509_CRL_issuer_by(bare, inter(), true), -1);
    X509_CRL_free(bare);
}

// Copied out of the context, which is gone by the time the caller looks.
struct WalkResult {
    int ok;
    int error;
    int depth;
};

// Hands the context a finished chain and calls the walk directly, so OpenSSL's own chain building
// plays no part. The chain must not be empty.
WalkResult walk(X509_STORE* store, std::vector<X509*> chain, bool crls, std::optional<std::time_t> at = std::nullopt)
{
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, chain.front(), nullptr);
    STACK_OF(X509)* list = sk_X509_new_null();
    for (X509* certificate : chain) {
        // The context takes over the list and frees it with its certificates, so each one needs a
        // reference besides the fixture's.
        X509_up_ref(certificate);
        sk_X509_push(list, certificate);
    }
    X509_STORE_CTX_set0_verified_chain(context, list);
    if (at)
        X509_STORE_CTX_set_time(context, 0, *at);
    const int ok = crls ? qzxCrypt_cert_crl_verify(context) : qzxCrypt_cert_verify(context);
    const WalkResult result{ok, X509_STORE_CTX_get_error(context), X509_STORE_CTX_get_error_depth(context)};
    X509_STORE_CTX_free(context);
    return result;
}

TEST_F(ToolkitStore, RevocationReasonsAndTimes)
{
    const std::time_t now = std::time(nullptr);
    // Most reasons turn into 4000 plus the reason, so 1 gives 4001 and 8 gives 4008. Reason 10 and
    // a missing reason give OpenSSL's plain revoked error. A revocation date after the
    // verification time does not count.
    const struct {
        const char* what;
        Revocation entry;
        std::optional<std::time_t> at;
        int ok;
        int error;
    } cases[] = {
        {"keyCompromise", {bad(), -10, 1}, std::nullopt, 0, 4001},
        {"cACompromise", {bad(), -10, 2}, std::nullopt, 0, 4002},
        {"removeFromCRL", {bad(), -10, 8}, std::nullopt, 0, 4008},
        {"unspecified", {bad(), -10, 0}, std::nullopt, 0, 4000},
        {"no reason", {bad(), -10, -1}, std::nullopt, 0, X509_V_ERR_CERT_REVOKED},
        {"aACompromise has no code of its own", {bad(), -10, 10}, std::nullopt, 0, X509_V_ERR_CERT_REVOKED},
        {"revoked after the verification time", {bad(), 1000, 1}, now, 1, X509_V_OK},
        {"revoked before the verification time", {bad(), -10, 1}, now, 0, 4001},
        {"another certificate listed", {good(), -10, 1}, std::nullopt, 1, X509_V_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        Crl crl{makeCrl(inter(), interKey_, {c.entry})};
        qzxCrypt_X509_STORE_add_crl1(store.store, crl.crl);
        // The store holds only the CRL; the issuers come from the chain handed in.
        const WalkResult result = walk(store.store, {bad(), inter(), root()}, true, c.at);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.error, c.error);
        if (!c.ok) {
            EXPECT_EQ(result.depth, 0);
        }
    }
}

TEST_F(ToolkitStore, ChainWalkErrors)
{
    // The chain's earliest notAfter.
    const std::time_t notAfter = [] {
        // Zero stands for no date seen yet.
        std::time_t earliest = 0;
        for (X509* certificate : {good(), inter(), root()}) {
            struct tm parts {};
            ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &parts);
            // timegm and not mktime, because ASN1_TIME_to_tm gives UTC.
            const std::time_t end = timegm(&parts);
            earliest = earliest == 0 || end < earliest ? end : earliest;
        }
        return earliest;
    }();
    Store empty;
    Store withCrl;
    Crl current{makeCrl(inter(), interKey_, {}, true, -60, std::nullopt)}; // no nextUpdate
    // No CRL of the root is in this store, yet the walk over this chain with CRLs on passes. Only
    // the leaf's missing CRL is an error here.
    qzxCrypt_X509_STORE_add_crl1(withCrl.store, current.crl);
    // The end of validity is inclusive: a check at notAfter passes and one second later fails.
    // Leaving inter out makes the root's key fail on the leaf's signature.
    const struct {
        const char* what;
        X509_STORE* store;
        std::vector<X509*> chain;
        bool crls;
        std::optional<std::time_t> at;
        int ok;
        int error;
    } cases[] = {
        {"good chain", empty.store, {good(), inter(), root()}, false, std::nullopt, 1, X509_V_OK},
        {"CRL without nextUpdate", withCrl.store, {good(), inter(), root()}, true, std::nullopt, 1, X509_V_OK},
        {"no CRL for the leaf",
         empty.store,
         {good(), inter(), root()},
         true,
         std::nullopt,
         0,
         X509_V_ERR_UNABLE_TO_GET_CRL},
        {"one certificate, not self-issued",
         empty.store,
         {good()},
         false,
         std::nullopt,
         0,
         X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE},
        {"wrong issuer", empty.store, {good(), root()}, false, std::nullopt, 0, X509_V_ERR_CERT_SIGNATURE_FAILURE},
        {"expired", empty.store, {good(), inter(), root()}, false, notAfter + 1, 0, X509_V_ERR_CERT_HAS_EXPIRED},
        {"at notAfter", empty.store, {good(), inter(), root()}, false, notAfter, 1, X509_V_OK},
        {"not yet valid",
         empty.store,
         {good(), inter(), root()},
         false,
         std::time(nullptr) - 86400 * 3,
         0,
         X509_V_ERR_CERT_NOT_YET_VALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WalkResult result = walk(c.store, c.chain, c.crls, c.at);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.error, c.error);
    }

    // One CRL lapsed an hour ago and the other starts an hour from now. The certificates are valid
    // now, so the error can only come from the CRL's times.
    Crl expired{makeCrl(inter(), interKey_, {}, true, -7200, -3600)};
    Crl future{makeCrl(inter(), interKey_, {}, true, 3600, 7200)};
    for (const auto& [crl, error] :
         {std::pair{expired.crl, X509_V_ERR_CRL_HAS_EXPIRED}, std::pair{future.crl, X509_V_ERR_CRL_NOT_YET_VALID}}) {
        Store store;
        qzxCrypt_X509_STORE_add_crl1(store.store, crl);
        const WalkResult result = walk(store.store, {good(), inter(), root()}, true);
        EXPECT_EQ(result.ok, 0);
        EXPECT_EQ(result.error, error);
    }
}

TEST_F(ToolkitStore, WalkAsTheStoresVerification)
{
    Store store;
    // Here OpenSSL builds the chain itself from the leaf alone, so both issuers must be in the
    // store.
    qzxCrypt_X509_STORE_add_cert1(store.store, root());
    qzxCrypt_X509_STORE_add_cert1(store.store, inter());
    Crl crl{makeCrl(inter(), interKey_, {{bad(), -10, 4}})};
    qzxCrypt_X509_STORE_add_crl1(store.store, crl.crl);
    // Set before the contexts are initialised, because X509_STORE_CTX_init takes the verify
    // function from the store.
    X509_STORE_set_verify(store.store, qzxCrypt_cert_crl_verify);
    for (X509* leaf : {good(), bad()}) {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, store.store, leaf, nullptr);
        const int ok = X509_verify_cert(context);
        EXPECT_EQ(ok, leaf == good() ? 1 : 0);
        // The entry for bad() has reason 4, hence 4004.
        EXPECT_EQ(X509_STORE_CTX_get_error(context), leaf == good() ? X509_V_OK : 4004);
        X509_STORE_CTX_free(context);
    }
}

} // namespace
