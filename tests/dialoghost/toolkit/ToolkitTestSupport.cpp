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

namespace toolkit_test {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string openssl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return orvane::test::runChecked(argv);
}

std::string Traces::take()
{
    static orvane::test::TempDir dir("toolkit-traces");
    static const std::string file = [] {
        qzlog_initialize(dir.file("trace").c_str(), QZLOG_DEBUG);
        char date[QZLOG_DATE_SIZE] = "";
        getDate(date);
        return dir.file("trace_") + date;
    }();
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
    const std::string der = readFile(derPath);
    CryptHandle* handle = nullptr;
    if (QZXCrypt_DecodeObject(&handle, QZX_KIND_CERTIFICATE, reinterpret_cast<const unsigned char*>(der.data()),
                              static_cast<uint32_t>(der.size()), 0, nullptr) != QZX_OK)
        throw std::runtime_error("cannot decode " + derPath);
    return OwnedHandle(handle);
}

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
    orvane::test::TempDir dir{"toolkit-keys"};
};

TestKeys::TestKeys() : folder_(new Folder) {}
TestKeys::~TestKeys()
{
    delete folder_;
}

void TestKeys::make(const std::string& name, const std::string& algorithm)
{
    const std::size_t colon = algorithm.find(':');
    const std::string type = algorithm.substr(0, colon);
    const std::string value = algorithm.substr(colon + 1);
    const std::string option = type == "rsa" ? "rsa_keygen_bits:" + value : "ec_paramgen_curve:" + value;
    openssl({"genpkey", "-algorithm", type == "rsa" ? "RSA" : "EC", "-pkeyopt", option, "-out", privatePath(name)});
    openssl({"pkey", "-in", privatePath(name), "-pubout", "-out", publicPath(name)});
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
    BIO_free(bio);
    if (key == nullptr)
        throw std::runtime_error("cannot read the key in " + pemPath);
    const QZKeyMethod* method = privateKey ? qzxCryptRSAPriMethod() : qzxCryptRSAPubMethod();
    qzxCryptCreateHandle(&handle_, privateKey ? QZX_KIND_PRIVATE_KEY : QZX_KIND_PUBLIC_KEY, key, nullptr,
                         const_cast<QZKeyMethod*>(method));
}

KeyHandle::~KeyHandle()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(handle_->object));
    QZCryptMemFree(handle_);
}

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string bytesOfHex(const std::string& hex)
{
    std::string digits;
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != ':' && !std::isspace(static_cast<unsigned char>(c)))
            throw std::runtime_error("not hexadecimal: " + hex);
    }
    if (digits.size() % 2 != 0)
        throw std::runtime_error("odd hexadecimal: " + hex);
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace toolkit_test
