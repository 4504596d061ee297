/*
 * Gives tests incremental log reads, decoded certificates, counted allocations, generated key
 * files and key handles. Key files come from the openssl tool, and a key handle is then built by
 * reading one of those paths back. Log position and allocation counts are static, so they are
 * shared across the whole process rather than held per object. Failures to open or decode a file
 * surface as exceptions.
 */
#include "ToolkitTestSupport.h"

#include "log/QZLog.h"
#include "toolkit/QZXCryptInternal.h"

#include <openssl/pem.h>
#include "support/process.h"
#include "support/temp_dir.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

std::string Traces::take()
{
    static TempDir dir("toolkit-traces");
    static const std::string file = [] {
        qzlog_initialize(dir.file("trace").c_str(), QZLOG_DEBUG);
        char date[QZLOG_DATE_SIZE] = "";
        getDate(date);
        return dir.file("trace_") + date;
    }();
    // Offset of the text already handed out. If the file grows from 100 to 130 bytes, the next
    // call returns the last 30; with no growth it returns an empty string.
    static std::size_t seen = 0;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string fresh = all.size() > seen ? all.substr(seen) : "";
    seen = all.size();
    return fresh;
}

OwnedHandle certificateFile(const std::string& derPath)
{
    const std::string der = readFileOrThrow(derPath);
    CryptHandle* handle = nullptr;
    if (QZXCrypt_DecodeObject(&handle, QZX_KIND_CERTIFICATE, reinterpret_cast<const unsigned char*>(der.data()),
                              static_cast<uint32_t>(der.size()), 0, nullptr) != QZX_OK)
        throw std::runtime_error("cannot decode " + derPath);
    return OwnedHandle(handle);
}

// Static because the hooks are captureless lambdas passed as plain callbacks, with no object to
// reach. The totals stay readable after the object is gone, until the next constructor zeroes
// them.
int CountingHooks::taken = 0;
int CountingHooks::given = 0;

CountingHooks::CountingHooks()
{
    taken = given = 0;
    QZCryptSetMemCallBack(
        [](std::size_t size) {
            ++taken;
            void* block = std::malloc(size);
            std::memset(block, 0xAA, size);
            return block;
        },
        [](void* block, std::size_t size) { return std::realloc(block, size); },
        [](void* block) {
            ++given;
            std::free(block);
        });
}

CountingHooks::~CountingHooks()
{
    QZCryptSetMemCallBack(nullptr, nullptr, nullptr);
}

struct TestKeys::Folder {
    TempDir dir{"toolkit-keys"};
};

TestKeys::TestKeys() : folder_(new Folder) {}
TestKeys::~TestKeys()
{
    delete folder_;
}

void TestKeys::make(const std::string& name, const std::string& algorithm)
{
    // "rsa:2048" splits into "rsa" and "2048", giving the option "rsa_keygen_bits:2048". Any type
    // other than "rsa" takes the EC branch.
    const std::size_t colon = algorithm.find(':');
    const std::string type = algorithm.substr(0, colon);
    const std::string value = algorithm.substr(colon + 1);
    const std::string option = type == "rsa" ? "rsa_keygen_bits:" + value : "ec_paramgen_curve:" + value;
    opensslSays({"genpkey", "-algorithm", type == "rsa" ? "RSA" : "EC", "-pkeyopt", option, "-out", privatePath(name)});
    // Derives the public half from the private file, so it must run after genpkey has written that
    // file.
    opensslSays({"pkey", "-in", privatePath(name), "-pubout", "-out", publicPath(name)});
}

std::string TestKeys::privatePath(const std::string& name) const
{
    return folder_->dir.file(name + ".pem");
}
std::string TestKeys::publicPath(const std::string& name) const
{
    return folder_->dir.file(name + ".pub.pem");
}
std::string TestKeys::file(const std::string& name) const
{
    return folder_->dir.file(name);
}

KeyHandle::KeyHandle(const std::string& pemPath, bool privateKey)
{
    QZXCryptInitialize();
    BIO* bio = BIO_new_file(pemPath.c_str(), "r");
    if (bio == nullptr)
        throw std::runtime_error("cannot open " + pemPath);
    EVP_PKEY* key = privateKey ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                               : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    // Freed before the key is checked, so the throw below does not leak it.
    BIO_free(bio);
    if (key == nullptr)
        throw std::runtime_error("cannot read the key in " + pemPath);
    const QZKeyMethod* method = privateKey ? qzxCryptRSAPriMethod() : qzxCryptRSAPubMethod();
    qzxCryptCreateHandle(&handle_, privateKey ? QZX_KIND_PRIVATE_KEY : QZX_KIND_PUBLIC_KEY, key, nullptr,
                         const_cast<QZKeyMethod*>(method));
}

KeyHandle::~KeyHandle()
{
    // The key is reached through the handle, so it has to go before the handle's own memory.
    EVP_PKEY_free(static_cast<EVP_PKEY*>(handle_->object));
    QZCryptMemFree(handle_);
}

} // namespace orvane::test
