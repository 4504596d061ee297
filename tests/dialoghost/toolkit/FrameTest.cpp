/*
 * Checks the groundwork under the toolkit's other calls: handles with their kind checks and trace
 * lines, blobs and attribute trees, replaceable memory hooks, and the names and settings kept in
 * OpenSSL's process-wide tables. Ownership is tested largely by freeing things, with the sanitizer
 * build catching a leak or a wrong pointer. The memory and state tests change settings that
 * outlive a test, such as the hooks and the key usage flag, so they put them back before they end.
 */
#include "ToolkitTestSupport.h"

#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_qzx.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>

namespace {

TEST(ToolkitHandles, GetHandleChecksObjectBeforeKind)
{
    int object = 0;
    // Wrong in two ways at once: it has no object, and its kind is not the one asked for. Getting
    // QZX_BAD_ARGUMENT rather than a kind mismatch proves that the object is looked at first.
    CryptHandle empty{QZX_KIND_CRL, nullptr, nullptr, nullptr};
    CryptHandle cert{QZX_KIND_CERTIFICATE, &object, nullptr, nullptr};
    int keyTable = 0;
    CryptHandle key{QZX_KIND_PUBLIC_KEY, &object, nullptr, &keyTable};
    void* out = nullptr;

    EXPECT_EQ(qzxCryptGetHandle(&out, &empty, QZX_KIND_CERTIFICATE), QZX_BAD_ARGUMENT);
    EXPECT_EQ(qzxCryptGetHandle(&out, nullptr, QZX_KIND_CERTIFICATE), QZX_BAD_ARGUMENT);
    EXPECT_EQ(qzxCryptGetHandle(nullptr, &cert, QZX_KIND_CERTIFICATE), QZX_BAD_ARGUMENT);
    EXPECT_EQ(qzxCryptGetHandle(&out, &cert, QZX_KIND_CRL), QZX_KIND_MISMATCH);
    EXPECT_EQ(qzxCryptGetHandle(&out, &cert, QZX_KIND_CERTIFICATE), QZX_OK);
    EXPECT_EQ(out, &object);

    // The Ex variant hands out the handle's last field instead of its object. The certificate has
    // the right kind but leaves that field null, so it is refused. Clearing out first means the
    // final comparison cannot pass on the earlier value.
    out = nullptr;
    EXPECT_EQ(qzxCryptGetHandleEx(&out, &cert, QZX_KIND_CERTIFICATE), QZX_BAD_ARGUMENT);
    EXPECT_EQ(qzxCryptGetHandleEx(&out, &key, QZX_KIND_PRIVATE_KEY), QZX_KIND_MISMATCH);
    EXPECT_EQ(qzxCryptGetHandleEx(&out, &key, QZX_KIND_PUBLIC_KEY), QZX_OK);
    EXPECT_EQ(out, &keyTable);
}

TEST(ToolkitHandles, HandleChecksTraceTheParameter)
{
    // Drops whatever earlier tests traced, so that the second take holds the lines of this test.
    orvane::test::Traces::take();
    int object = 0;
    CryptHandle cert{QZX_KIND_CERTIFICATE, &object, nullptr, nullptr};
    // The checks trace the line they stand on, and the expected texts use line and line + 1. The
    // first two checks must therefore directly follow this statement, with nothing inserted
    // between them.
    const int line = __LINE__ + 1;
    EXPECT_EQ(QZX_CHECK_HANDLE(nullptr, QZX_KIND_CERTIFICATE, "hCert"), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZX_CHECK_HANDLE(&cert, QZX_KIND_CRL, "hCRL"), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZX_CHECK_HANDLE(&cert, QZX_KIND_CERTIFICATE, "hCert"), QZX_OK);
    const std::string traces = orvane::test::Traces::take();
    const std::string unit = "DEBUG ToolkitTest ";
    // TestBody is the function gtest generates for a test, and so the name the trace reports.
    EXPECT_NE(traces.find(unit + std::to_string(line) + " TestBody hCert is NULL\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find(unit + std::to_string(line + 1) + " TestBody hCRL type mismatch\n"), std::string::npos)
        << traces;
}

// A trace line "... DEBUG <unit> <line> <text>".
bool traced(const std::string& traces, const std::string& unit, const std::string& text)
{
    std::istringstream lines(traces);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" DEBUG " + unit + " ");
        // The line number between unit and text is skipped by matching the unit near the front and
        // the text at the end. The size test comes first because the subtraction would wrap around
        // on a line shorter than the text.
        if (at != std::string::npos && line.size() > text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0)
            return true;
    }
    return false;
}

TEST(ToolkitHandles, TracesNameTheSourceUnitNotTheFile)
{
    orvane::test::Traces::take();
    EXPECT_EQ(QZXCrypt_HashUpdate(nullptr, nullptr, 0, 0), QZX_BAD_ARGUMENT);
    // Reports failure as 0, in the manner of OpenSSL, rather than with a toolkit code. Algorithm 9
    // is turned down although every pointer is null too, and the trace names the algorithm as the
    // reason.
    EXPECT_EQ(qzxCrypt_ASN1_sign(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 9), 0);
    const std::string traces = orvane::test::Traces::take();
    EXPECT_TRUE(traced(traces, "QZXCrypt", " QZXCrypt_HashUpdate hHash is NULL")) << traces;
    EXPECT_TRUE(traced(traces, "openssl_qzx", " qzxCrypt_ASN1_sign Invalid Hash Algorithm parameters")) << traces;
}

TEST(ToolkitHandles, FreeReleasesObjectsByKind)
{
    QZXCryptFreeHandle(nullptr);
    // Leaks here fail the sanitizer build.
    CryptHandle* handle = nullptr;
    // The handle takes over the object passed in. Freeing the handle must release it with the
    // function that suits its kind, so a store and a digest context are both tried.
    ASSERT_EQ(qzxCryptCreateHandle(&handle, QZX_KIND_STORE, X509_STORE_new(), nullptr, nullptr), QZX_OK);
    QZXCryptFreeHandle(handle);
    ASSERT_EQ(qzxCryptCreateHandle(&handle, QZX_KIND_DIGEST, EVP_MD_CTX_new(), nullptr, nullptr), QZX_OK);
    QZXCryptFreeHandle(handle);
    const unsigned char key[16] = {};
    ASSERT_EQ(QZXCrypt_CreateKey(5, key, 16, key, 16, 0, &handle), QZX_OK);
    // Starting an encryption before the free also covers a key handle that has been put to use.
    ASSERT_EQ(QZXCrypt_EncryptInit(handle, nullptr, nullptr, 0, 0), QZX_OK);
    QZXCryptFreeHandle(handle);
    EXPECT_EQ(qzxCryptCreateHandle(nullptr, QZX_KIND_STORE, nullptr, nullptr, nullptr), QZX_BAD_ARGUMENT);
}

TEST(ToolkitBlobs, TwoCallProtocolOfAssign)
{
    const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Null data makes the call allocate the ten bytes plus one zero byte; the length still says
    // 10.
    CryptBlob blob{0, nullptr};
    ASSERT_EQ(qzxCryptAssignBlob(&blob, ten, 10), QZX_OK);
    EXPECT_EQ(blob.length, 10u);
    EXPECT_EQ(std::memcmp(blob.data, ten, 10), 0);
    EXPECT_EQ(blob.data[10], 0); // the extra byte terminates texts
    QZXCryptFreeBlob(&blob);
    EXPECT_EQ(blob.data, nullptr);
    EXPECT_EQ(blob.length, 0u);

    unsigned char nine[9] = {};
    CryptBlob small{9, nine};
    // A refused assignment leaves the caller's blob untouched, both length and pointer.
    EXPECT_EQ(qzxCryptAssignBlob(&small, ten, 10), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.length, 9u);
    EXPECT_EQ(small.data, nine);
    unsigned char exact[10] = {};
    // A buffer of exactly ten bytes is enough. The extra terminating byte belongs to blocks the
    // toolkit allocates and is not demanded of the caller's.
    CryptBlob fits{10, exact};
    EXPECT_EQ(qzxCryptAssignBlob(&fits, ten, 10), QZX_OK);
    EXPECT_EQ(std::memcmp(exact, ten, 10), 0);

    // Without data there is nothing to free, and the length is then left alone instead of being
    // reset.
    CryptBlob noData{7, nullptr};
    QZXCryptFreeBlob(&noData);
    EXPECT_EQ(noData.length, 7u);
    QZXCryptFreeBlob(nullptr);
}

TEST(ToolkitBlobs, AttributeTreesAreFreedWhole)
{
    // Name and value are both toolkit allocations, because freeing the tree hands each of them to
    // the toolkit's free. String literals here would break it.
    auto value = [](const char* name, const char* text) {
        CryptAttribute item{};
        item.nested = 0;
        item.name = qzxstrdup(name);
        item.value.data = reinterpret_cast<unsigned char*>(qzxstrdup(text));
        item.value.length = std::strlen(text);
        return item;
    };
    CryptAttributes inner{2, static_cast<CryptAttribute*>(QZCryptMemAlloc(2 * sizeof(CryptAttribute)))};
    inner.items[0] = value("a", "1");
    inner.items[1] = value("b", "2");
    CryptAttributes outer{2, static_cast<CryptAttribute*>(QZCryptMemAlloc(2 * sizeof(CryptAttribute)))};
    outer.items[0] = value("c", "3");
    outer.items[1].nested = 1;
    outer.items[1].name = qzxstrdup("tree");
    // Copies the count and the pointer, so from here on the outer tree owns the inner items.
    // Freeing inner as well would release them twice.
    outer.items[1].children = inner;
    QZXCryptFreeAttributes(&outer); // the sanitizer build sees any leak
    EXPECT_EQ(outer.count, 0);
    EXPECT_EQ(outer.items, nullptr);
    // The first call reset count and items, which makes a second one do nothing.
    QZXCryptFreeAttributes(&outer);
    QZXCryptFreeAttributes(nullptr);
}

TEST(ToolkitMemory, HooksAreUsedAndBlocksZeroed)
{
    using orvane::test::CountingHooks;
    // Held in an optional so that the counting can be ended in the middle of the test. The
    // counters are static and can still be read afterwards.
    std::optional<CountingHooks> hooks(std::in_place);
    auto* block = static_cast<unsigned char*>(QZCryptMemAlloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], 0) << i;
    QZCryptMemFree(block);
    QZCryptMemFree(nullptr);
    // Two frees but one counted: freeing null does not reach the hook.
    EXPECT_EQ(CountingHooks::taken, 1);
    EXPECT_EQ(CountingHooks::given, 1);

    // Every block a coding flow hands out goes back through the hooks.
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(QZXCrypt_HexDecode("0a1b2c", 6, &bytes, &length), QZX_OK);
    CryptBlob pem{0, nullptr};
    ASSERT_EQ(QZXCrypt_Encode(bytes, length, &pem, "X"), QZX_OK);
    CryptBlob back{0, nullptr};
    ASSERT_EQ(QZXCrypt_Decode(reinterpret_cast<char*>(pem.data), pem.length, &back, "X"), QZX_OK);
    CryptBlob bad{0, nullptr};
    EXPECT_EQ(QZXCrypt_Decode("QUJ*", 4, &bad, nullptr), QZX_BAD_BASE64);
    QZCryptMemFree(bytes);
    QZXCryptFreeBlob(&pem);
    QZXCryptFreeBlob(&back);
    // One block from above plus four from the coding calls. The test itself freed four of the
    // five, so the remaining one was given back inside those calls, and the failed decode leaves
    // nothing for the caller to release.
    EXPECT_EQ(CountingHooks::taken, 5);
    EXPECT_EQ(CountingHooks::given, CountingHooks::taken);
    hooks.reset();

    // A hook that is the allocator itself means the system's.
    QZCryptSetMemCallBack(QZCryptMemAlloc, QZCryptMemRealloc, QZCryptMemFree);
    // Without that rule the allocator would call itself without end. The count still being 5 at
    // the close shows that the counting hooks are no longer in use.
    block = static_cast<unsigned char*>(QZCryptMemAlloc(16));
    block = static_cast<unsigned char*>(QZCryptMemRealloc(block, 32));
    QZCryptMemFree(block);
    // Leaves no hooks set for the tests that follow.
    QZCryptSetMemCallBack(nullptr, nullptr, nullptr);
    EXPECT_EQ(CountingHooks::taken, 5);
}

TEST(ToolkitMemory, SecureBlocksKeepTheirFunctionsInFront)
{
    auto* block = static_cast<unsigned char*>(XQZSecureMemAlloc(10));
    ASSERT_NE(block, nullptr);
    for (unsigned char i = 0; i < 10; ++i)
        block[i] = i;
    // The old block is gone after this call, so the contents are checked through the new pointer.
    auto* grown = static_cast<unsigned char*>(XQZSecureMemRealloc(block, 100));
    ASSERT_NE(grown, nullptr);
    for (unsigned char i = 0; i < 10; ++i)
        EXPECT_EQ(grown[i], i);
    // The 24 bytes in front of the usable area are read as three pointers of eight bytes, which
    // holds on a 64-bit platform. The first is the function that allocated the block and the third
    // the one that will free it, and both must survive the move to a larger block.
    void* const* header = reinterpret_cast<void* const*>(grown - 24);
    EXPECT_EQ(header[0], reinterpret_cast<void*>(&std::malloc));
    EXPECT_EQ(header[2], reinterpret_cast<void*>(&std::free));
    grown[99] = 1;           // the whole area is usable
    XQZSecureMemFree(grown); // frees the block's start, or the sanitizer objects
    XQZSecureMemFree(nullptr);
    // Resizing null acts as a fresh allocation.
    void* fresh = XQZSecureMemRealloc(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    XQZSecureMemFree(fresh);
}

TEST(ToolkitState, InitialiseReleaseAndAgain)
{
    QZXCryptInitialize();
    ASSERT_NE(NID_szTailOfCitizenID, NID_undef);
    EXPECT_STREQ(OBJ_nid2sn(NID_szTailOfCitizenID), "2.16.886.1.100.2.51");
    EXPECT_STREQ(OBJ_nid2sn(NID_szAppleMerchantID), "appleMerchantID");
    // Where OpenSSL already has the object, the toolkit reuses its NID instead of registering
    // another. The label may still differ, as "Email" does below.
    EXPECT_EQ(NID_szEmail, NID_pkcs9_emailAddress);
    EXPECT_EQ(NID_ms_scard_logon, NID_ms_smartcard_login);
    EXPECT_STREQ(qzxShortName(NID_szEmail), "Email");
    EXPECT_STREQ(qzxShortName(NID_commonName), "CN");
    // Kept so that the numbers can be compared after a release and a second initialisation; code
    // that stored a NID relies on them staying the same.
    const int tail = NID_szTailOfCitizenID;
    const int cmc = NID_szCMCData;

    QZXCryptInitialize(); // already initialised: nothing happens
    // One release undoes both initialisations, as they are not counted, and a second release is
    // accepted.
    QZXCryptRelease();
    QZXCryptRelease();
    // A mask that makes BMPStrings, undone by the next initialisation.
    ASSERT_EQ(ASN1_STRING_set_default_mask_asc("default"), 1);
    QZXCryptInitialize();
    EXPECT_EQ(NID_szTailOfCitizenID, tail);
    EXPECT_EQ(NID_szCMCData, cmc);
    EXPECT_NE(EVP_get_cipherbyname("des3"), nullptr);
    EXPECT_NE(EVP_get_cipherbyname("DES-CBC"), nullptr);

    X509_NAME* name = X509_NAME_new();
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("中文"), -1,
                                         -1, 0),
              1);
    // These characters do not fit a single-byte string type, so the mask decides between BMPString
    // and UTF8String. UTF8String shows that the mask was set anew.
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0))), V_ASN1_UTF8STRING);
    X509_NAME_free(name);
}

TEST(ToolkitState, AliasesFollowTheAlgorithm)
{
    QZXCryptInitialize();
    // The callback has to be a plain function pointer and cannot capture, so the counter travels
    // through the void pointer.
    auto cipherNames = [] {
        int count = 0;
        OBJ_NAME_do_all(
            OBJ_NAME_TYPE_CIPHER_METH, [](const OBJ_NAME*, void* arg) { ++*static_cast<int*>(arg); }, &count);
        return count;
    };
    // Initialisation has already added this cipher. Adding it again must replace its names rather
    // than increase their number.
    const int before = cipherNames();
    QZXCryptAddCipher(EVP_aes_128_cbc());
    EXPECT_EQ(cipherNames(), before);

    QZXCryptAddDigest(EVP_md5());
    EXPECT_EQ(EVP_get_digestbyname("ssl2-md5"), EVP_md5());
    QZXCryptAddDigest(EVP_ripemd160());
    EXPECT_NE(EVP_get_digestbyname("rmd160"), nullptr);
    QZXCryptAddCipher(EVP_bf_cbc());
    EXPECT_NE(EVP_get_cipherbyname("blowfish"), nullptr);
}

TEST(ToolkitState, SmallHelpers)
{
    // The swapped value is what a little-endian machine gives. The round trip below holds for
    // either byte order.
    EXPECT_EQ(qzxhtonl(0x01020304u), 0x04030201u);
    EXPECT_EQ(qzxntohl(qzxhtonl(0xA1B2C3D4u)), 0xA1B2C3D4u);
    char* copy = qzxstrdup("text");
    EXPECT_STREQ(copy, "text");
    QZCryptMemFree(copy);
    EXPECT_EQ(qzxstrdup(nullptr), nullptr);
    // The flag is process-wide and expected to be on at this point, so the test turns it back on
    // when done.
    EXPECT_EQ(qzxCryptCheckKeyUsage(), 1);
    QZXCryptCheckKeyUsage(0);
    EXPECT_EQ(qzxCryptCheckKeyUsage(), 0);
    QZXCryptCheckKeyUsage(1);
}

} // namespace
