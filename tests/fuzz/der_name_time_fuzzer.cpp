// Name and validity texts: any text the writer accepts gives a Name or a
// time that OpenSSL parses, and that OpenSSL encodes again to the same
// bytes from its own reading of them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "der_writer.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A Name rebuilt entry by entry, so OpenSSL encodes it afresh.
void checkName(const Asn1Node &node)
{
    const unsigned char *p = node.data;
    X509_NAME *parsed = d2i_X509_NAME(nullptr, &p, static_cast<long>(node.len));
    check(parsed != nullptr && p == node.data + node.len);
    X509_NAME *rebuilt = X509_NAME_new();
    for (int i = 0; i < X509_NAME_entry_count(parsed); ++i)
        check(X509_NAME_add_entry(rebuilt, X509_NAME_get_entry(parsed, i), -1, 0) == 1);
    unsigned char *der = nullptr;
    const int len = i2d_X509_NAME(rebuilt, &der);
    check(len == static_cast<int>(node.len) && std::equal(der, der + len, node.data));
    OPENSSL_free(der);
    X509_NAME_free(rebuilt);
    X509_NAME_free(parsed);
}

void checkTime(const Asn1Node &node)
{
    const unsigned char *p = node.data;
    ASN1_TIME *parsed = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(node.len));
    check(parsed != nullptr && p == node.data + node.len && ASN1_TIME_check(parsed) == 1);
    // The same instant set afresh: OpenSSL picks UTCTime for 1950 to 2049
    // and GeneralizedTime otherwise, as the writer does.
    struct tm when {};
    check(ASN1_TIME_to_tm(parsed, &when) == 1);
    ASN1_TIME *again = ASN1_TIME_new();
    check(again != nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                  when.tm_hour, when.tm_min, when.tm_sec);
    check(ASN1_TIME_set_string_X509(again, text) == 1);
    unsigned char *der = nullptr;
    const int len = i2d_ASN1_TIME(again, &der);
    check(len == static_cast<int>(node.len) && std::equal(der, der + len, node.data));
    OPENSSL_free(der);
    ASN1_TIME_free(again);
    ASN1_TIME_free(parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string cText(text.c_str());
    zela::der::ScopedNode node;
    if (data[0] % 2 == 0) {
        if (x509write_parse_names(node.get(), cText.c_str()) == 0)
            checkName(*node);
        else
            check((*node).len == 0);
    } else {
        if (x509write_add_time(node.get(), cText.c_str()) == 0)
            checkTime(*node);
        else
            check((*node).len == 0);
    }
    return 0;
}
