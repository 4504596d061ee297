// Error texts.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "ErrorMessages.h"

namespace {

// The English table, every text exactly as the pages expect it (107 codes).
const std::map<int, std::string> kEnglish = {
    {0, "Success"},
    {1001, "Unable to create directory"},
    {1002, "Unable to read file"},
    {1003, "Unable to write file"},
    {1201, "PROPERTY file does not exist"},
    {1202, "PROPERTY file unable to read"},
    {1203, "PROPERTY file unable to write"},
    {3001, "Not yet authenticate"},
    {3002, "Authenticate failure(Decrypt)"},
    {3003, "Authenticate failure(untrust)"},
    {3005, "Already Authenticated"},
    {3202, "Check Smart card token time-out"},
    {5001, "General error"},
    {5002, "Memory allocation error occurred"},
    {5003, "Memory buffer too small"},
    {5004, "Not Supported"},
    {5005, "Wrong parameters"},
    {5006, "Handle errors"},
    {5008, "Base64 encoding errors"},
    {5010, "Certificate (or file) error and could not find the specified credentials！"},
    {5011, "The certificate has expired"},
    {5012, "Certificate is not yet valid"},
    {5013, "The certificate is expired or unusable"},
    {5014, "Certificate subject does not comply"},
    {5015, "Unable to find the certificate issuer"},
    {5016, "Not legal certificate signature"},
    {5017, "Inappropriate use of certificate"},
    {5018, "Certificate is not yet registered"},
    {5019, "Subject or issuer does not match, the certificate cannot be executed"},
    {5040, "Invalid Certificate format"},
    {5041, "Invalid CRL data format"},
    {5042, "Invalid PKCS7 data format"},
    {5043, "Invalid Key format"},
    {5044, "Invalid Certificate request format"},
    {5045, "Invalid data format"},
    {5046, "CSP Name Error: unspecified or is not installed"},
    {5060, "Key does not match"},
    {5061, "Failure to sign data"},
    {5062, "Failure to verify data"},
    {5063, "Failure to encrypt data"},
    {5064, "Failure to decrypt data"},
    {5065, "Failed to generate key"},
    {5066, "Failed to delete certificate"},
    {5067, "Signed certificate has not chosen"},
    {5070, "User canceled!"},
    {5071, "wrong password"},
    {5072, "Password mismatch when double checked"},
    {5200, "Listed CSP Error"},
    {5201, "Open \"Personal Certificates\" failed"},
    {5202, "Certificate chain does not exist"},
    {5203, "Error to acquire CSP names"},
    {5204, "Can not find the associated private key"},
    {5205, "Associated private key has been marked as \"can not export\""},
    {5206, "Access denied \"Personal Certificates\""},
    {5207, "PFX(P12) file format incorrect"},
    {5208, "PFX(P12) password error"},
    {5209, "The new password and confirm passwords do not match"},
    {5210, "PFX certificate or memory area access denied"},
    {5301, "Key length error"},
    {5302, "Key generation failed"},
    {5303, "Failed to produce a PFX file"},
    {5304, "Failed to produce a certificate request file"},
    {5305, "Bad ASN1 encoding"},
    {8000, "Wrong parameter"},
    {8001, "PKCS11 driver not install yet"},
    {8002, "Bad file name or path"},
    {12291, "Inactive smart card reader"},
    {36864, "No Token!"},
    {36865, "PKCS7 signing failed"},
    {36866, "PKCS11 Initialize failed"},
    {36867, "PIN change failed"},
    {36868, "List Smart Card error"},
    {36869, "Select Smart Card error"},
    {36870, "Smart Card login failed"},
    {36871, "Smart Card logout failed"},
    {36872, "Operation failed, when get smart card certification serial number"},
    {36873, "Smart Card get Certificate failed"},
    {36875, "Key encryption failed"},
    {36876, "Key decryption failed"},
    {36877, "Invalid secret key for encryption"},
    {36878, "Invalid secret key for decryption"},
    {36879, "PKCS7 data verify failed"},
    {36880, "Bad X509 certificate format"},
    {36881, "No key or not login yet"},
    {36882, "data conver failed, Unicode to UTF-8"},
    {36883, "Base64 encode failed"},
    {36884, "Base64 decode failed"},
    {36885, "Error in file save"},
    {36886, "Error in file open"},
    {36887, "SHA1 Hash operation failed"},
    {36888, "Error in select folder"},
    {36889, "MAC verify failed"},
    {36896, "Login failed, PIN locked"},
    {36897, "Login failed, PIN incorect"},
    {36898, "Operation failed, no init yet"},
    {36899, "Select certificate failed"},
    {36901, "Operation failed, PKCS1 signature"},
    {36912, "Operation failed, generate certification request"},
    {36913, "Operation failed, import certificat into smart card"},
    {36914, "Operation failed,  get card number from ZELA PKI Card"},
    {36915, "Operation failed,  get card number from Smart Card"},
    {36916, "Operation failed, import certificat mismatch key pair"},
    {36917, "Operation failed, import certificat mismatch ZELA PKI card MAC key"},
    {36918, "Operation failed, import certificat but CA key locked"},
    {36928, "Not yet authenticate"},
    {36929, "Authenticate failure(untrust)"},
    {36944, "Operation failed, when initialize smart card token"},
};

// The blank at the end is part of the text. The scan below compares with strcmp, so without it
// every unknown code would count as defined in English.
const char* const kUndefined437 = "Undefined ";
const char* const kUndefined936 = "未定义";
const char* const kUndefined950 = "未定義";

// The largest code of any table is below this; the scan covers every code.
constexpr int kScanEnd = 70000;

TEST(ErrorMessages, EnglishTableHas107Codes)
{
    // std::map silently drops a second row with the same code, so the count shows a row that was
    // duplicated or lost in the table above.
    EXPECT_EQ(kEnglish.size(), 107u);
}

TEST(ErrorMessages, EveryEnglishTextExactly)
{
    // Each text is compared before the next call, which reuses the same buffer. The code is
    // streamed so that a failure names its row.
    for (const auto& [code, text] : kEnglish)
        EXPECT_STREQ(getErrorMessage437(code), text.c_str()) << code;
}

TEST(ErrorMessages, TablesDefineExactlyTheirCodes)
{
    std::set<int> english, simplified, traditional;
    // The scan starts below zero so that negative codes are shown to be undefined as well, and it
    // ends at 69999.
    for (int code = -1000; code < kScanEnd; ++code) {
        // The comparison is by content and is finished before the table is asked again, so
        // overwriting the buffer on the next pass does no harm.
        if (std::strcmp(getErrorMessage437(code), kUndefined437) != 0)
            english.insert(code);
        if (std::strcmp(getErrorMessage936(code), kUndefined936) != 0)
            simplified.insert(code);
        if (std::strcmp(getErrorMessage950(code), kUndefined950) != 0)
            traditional.insert(code);
    }
    std::set<int> expected;
    for (const auto& row : kEnglish)
        expected.insert(row.first);
    EXPECT_EQ(english, expected);
    // The three codes for the certificate file exist only in the Chinese tables, which makes 107 +
    // 3 = 110 codes in each of them. The English set is compared before they are added.
    expected.insert({1101, 1102, 1103});
    EXPECT_EQ(simplified, expected);
    EXPECT_EQ(traditional, expected);
}

struct ChineseRow {
    int code;
    const char* simplified;
    const char* traditional;
};

// GoogleTest picks this up to label a failing row by its code instead of printing the struct's
// bytes and pointers.
void PrintTo(const ChineseRow& c, std::ostream* os)
{
    *os << orvane::test::testName(std::to_string(c.code));
}

class ErrorMessagesGivenChinese : public ::testing::TestWithParam<ChineseRow> {};

// The fixed Chinese rows, verbatim.
TEST_P(ErrorMessagesGivenChinese, Verbatim)
{
    const ChineseRow& r = GetParam();
    EXPECT_STREQ(getErrorMessage936(r.code), r.simplified);
    EXPECT_STREQ(getErrorMessage950(r.code), r.traditional);
}

// The rows pin spacing and punctuation too: 5067 has one blank in the simplified text but two in
// the traditional one, and 3202 uses an ASCII comma where 36897 uses a full-width one. Row 36901
// has the same simplified text in both columns.
INSTANTIATE_TEST_SUITE_P(
    Fixed, ErrorMessagesGivenChinese,
    ::testing::Values(
        ChineseRow{0, "成功", "成功"}, ChineseRow{1101, "证书档不存在", "憑證檔不存在"},
        ChineseRow{1102, "证书档无法读取", "憑證檔無法讀取"}, ChineseRow{1103, "证书档无法写入", "憑證檔無法寫入"},
        ChineseRow{3001, "尚未认证", "尚未認證"}, ChineseRow{3003, "认证失败（不信任）", "認證失敗（不信任）"},
        ChineseRow{3202, "智慧卡拔插, 作业逾时", "智慧卡拔插, 作業逾時"}, ChineseRow{5005, "错误的参数", "錯誤的參數"},
        ChineseRow{5010, "无法在证书区(或证书档)中, 找到指定证书！", "無法在憑證區(或憑證檔)中, 找到指定憑證！"},
        ChineseRow{5067, "执行签章时 尚未选择签章证书", "執行簽章時  尚未選擇簽章憑證"},
        ChineseRow{5070, "用户取消！", "用戶取消！"}, ChineseRow{5208, "PKCS12 密码错误", "PKCS12 密碼錯誤"},
        ChineseRow{36864, "No Token!", "No Token!"}, ChineseRow{36897, "登录失败，PIN 错误", "登錄失敗，PIN 錯誤"},
        ChineseRow{36901, "操作失败，PKCS1 签名", "操作失败，PKCS1 签名"},
        ChineseRow{36914, "操作失败，从 ZELA PKI 卡获取卡号", "操作失敗，從 ZELA PKI 卡獲取卡號"}));

struct LangCase {
    int lang;
    int code;
    const char* text;
};

void PrintTo(const LangCase& c, std::ostream* os)
{
    *os << orvane::test::testName(std::to_string(c.lang) + "_" + std::to_string(c.code));
}

class ErrorMessagesByLanguage : public ::testing::TestWithParam<LangCase> {};

TEST_P(ErrorMessagesByLanguage, Table)
{
    const LangCase& c = GetParam();
    // Only the content is compared here; which buffer the pointer refers to is checked in
    // OneBufferPerTable.
    EXPECT_STREQ(getErrorMessage(c.lang, c.code), c.text) << c.lang << "/" << c.code;
}

// INT_MIN and INT_MAX probe the ends of the range for both arguments. Among the unknown codes,
// 5058 falls in the gap between 5046 and 5060, 36937 and 36938 in the gap between 36929 and 36944,
// and 55703 lies above the largest defined code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMessagesByLanguage,
    ::testing::Values(
        // Language 0 (Chinese user) is traditional.
        LangCase{0, 3001, "尚未認證"}, LangCase{437, 3001, "Not yet authenticate"}, LangCase{936, 3001, "尚未认证"},
        // Any number but 437 and 936 is traditional.
        LangCase{950, 3001, "尚未認證"}, LangCase{-1, 3001, "尚未認證"}, LangCase{1252, 3001, "尚未認證"},
        LangCase{438, 3001, "尚未認證"}, LangCase{INT_MIN, 0, "成功"}, LangCase{437, 0, "Success"},
        LangCase{936, 0, "成功"}, LangCase{0, 0, "成功"},
        // 1101 to 1103: English knows none of them.
        LangCase{437, 1101, "Undefined "}, LangCase{437, 1102, "Undefined "}, LangCase{437, 1103, "Undefined "},
        LangCase{936, 1102, "证书档无法读取"}, LangCase{0, 1103, "憑證檔無法寫入"},
        // Unknown codes, including codes other modules use without a text.
        LangCase{437, 12345, "Undefined "}, LangCase{936, 12345, "未定义"}, LangCase{0, 12345, "未定義"},
        LangCase{437, 55703, "Undefined "}, LangCase{936, 5058, "未定义"}, LangCase{0, 36937, "未定義"},
        LangCase{437, 36938, "Undefined "}, LangCase{437, -1, "Undefined "}, LangCase{0, INT_MAX, "未定義"},
        LangCase{936, INT_MIN, "未定义"},
        // 0x9000 in all three.
        LangCase{437, 36864, "No Token!"}, LangCase{936, 36864, "No Token!"}, LangCase{0, 36864, "No Token!"},
        // Texts with quotation marks and the full-width mark of 5010.
        LangCase{437, 5201, "Open \"Personal Certificates\" failed"},
        LangCase{437, 5205, "Associated private key has been marked as \"can not export\""},
        LangCase{437, 5206, "Access denied \"Personal Certificates\""},
        LangCase{437, 5010, "Certificate (or file) error and could not find the specified credentials！"},
        LangCase{437, 36914, "Operation failed,  get card number from ZELA PKI Card"},
        // The same texts under two codes.
        LangCase{437, 36928, "Not yet authenticate"}, LangCase{0, 36928, "尚未認證"},
        LangCase{936, 36929, "认证失败（不信任）"}));

TEST(ErrorMessages, OneBufferPerTable)
{
    const char* first = getErrorMessage437(3001);
    const char* second = getErrorMessage437(5001);
    // On two const char* values EXPECT_EQ compares the addresses, so this says that both calls
    // returned the same buffer. A caller that needs two texts of one table at once must copy the
    // first.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "General error"); // the first text was overwritten

    // The other tables have buffers of their own and leave it alone.
    const char* hans = getErrorMessage936(3001);
    const char* hant = getErrorMessage950(3001);
    // These three compare addresses again: no two tables share a buffer.
    EXPECT_NE(hans, first);
    EXPECT_NE(hant, first);
    EXPECT_NE(hans, hant);
    EXPECT_STREQ(first, "General error");
    EXPECT_STREQ(hans, "尚未认证");
    EXPECT_STREQ(hant, "尚未認證");

    // getErrorMessage answers through the table's own buffer.
    EXPECT_EQ(getErrorMessage(437, 0), first);
    EXPECT_EQ(getErrorMessage(936, 0), hans);
    EXPECT_EQ(getErrorMessage(0, 0), hant);
    // The pointers from the earlier calls now read the texts of code 0, as the calls by language
    // wrote into the same buffers.
    EXPECT_STREQ(first, "Success");
    EXPECT_STREQ(hans, "成功");
    EXPECT_STREQ(hant, "成功");
}

// Each thread has its own buffers: another thread's calls never change a
// text this thread holds.
TEST(ErrorMessages, BuffersArePerThread)
{
    // 5070 is not among the codes the other thread asks for, so any text written by that thread
    // would show up as a difference.
    const char* mine = getErrorMessage437(5070);
    // The loop cycles through 5001 to 5005 (i = 7 gives 5003), all of them defined, so a real text
    // is produced each time.
    std::thread other([] {
        for (int i = 0; i < 1000; ++i)
            getErrorMessage437(5001 + i % 5);
    });
    // Joining first means that all 1000 calls are over before the held text is read; it also has
    // to happen before the std::thread is destroyed, which would otherwise terminate the program.
    other.join();
    EXPECT_STREQ(mine, "User canceled!");
}

// An empty string counts as valid, as the loop never runs.
bool validUtf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    // The loop has no step of its own: U8_NEXT moves i past the sequence it has read, by 3 for a
    // common Chinese character, and sets c to a negative value when the bytes are ill-formed.
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

// One Han character is enough, and an empty text gives false. Full-width punctuation such as "，"
// belongs to the Common script, so it does not count as Chinese by itself.
bool hasHan(const std::string& s)
{
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    // moveIndex32 steps by whole code points, so a character stored as a surrogate pair is looked
    // at once and not split in two.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        // Set afresh for each character, because ICU functions return without doing their work
        // when the status passed in already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(u.char32At(i), &status) == USCRIPT_HAN)
            return true;
    }
    return false;
}

// ICU converts in place, so the work is done on a UTF-16 copy and s keeps the text for the
// comparison in the caller.
std::string transliterate(icu::Transliterator& t, const std::string& s)
{
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    t.transliterate(u);
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Every Chinese text is a Chinese rendering in its own script: the simplified
// table holds no traditional-only character and the traditional table no
// simplified-only one (ICU's Han converters change nothing), except the
// traditional 36901 that is kept in simplified characters.
TEST(ErrorMessages, ChineseTextsAreInTheirScripts)
{
    UErrorCode status = U_ZERO_ERROR;
    // createInstance hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<icu::Transliterator> toSimplified(
        icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
    std::unique_ptr<icu::Transliterator> toTraditional(
        icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
    // One check covers both converters: the status is shared, and a failure of the first stays in
    // it through the second call. It has to be fatal, since the loop dereferences both pointers.
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);

    for (int code = 0; code < kScanEnd; ++code) {
        // Copied into strings, as each table's buffer is overwritten on the next pass. The
        // comparison with kUndefined936 is then by content too.
        const std::string hans = getErrorMessage936(code);
        // Codes without a simplified text are skipped in all three tables;
        // TablesDefineExactlyTheirCodes shows that the traditional table defines the same codes.
        // For 1101 to 1103 the English text is "Undefined ", which passes the checks below.
        if (hans == kUndefined936)
            continue;
        const std::string hant = getErrorMessage950(code);
        const std::string en = getErrorMessage437(code);
        // English is included because its table is not pure ASCII: the text of 5010 ends in a
        // full-width exclamation mark.
        for (const std::string* text : {&en, &hans, &hant}) {
            EXPECT_TRUE(validUtf8(*text)) << code;
            // The size is in bytes, not characters; a common Chinese character takes 3 of them in
            // UTF-8.
            EXPECT_LT(text->size(), 200u) << code;
        }
        // 36864 reads "No Token!" in every table, so it has no Han character to find.
        if (code != 36864) {
            EXPECT_TRUE(hasHan(hans)) << code << " " << hans;
            EXPECT_TRUE(hasHan(hant)) << code << " " << hant;
        }
        // A text already in simplified characters comes back unchanged. A stray "認證" would be
        // turned into "认证" and make the two sides differ.
        EXPECT_EQ(transliterate(*toSimplified, hans), hans) << code;
        // The traditional table holds "操作失败，PKCS1 签名" for this code, and the converter would
        // change 败 to 敗, so the comparison could not hold. The UTF-8, length and Han checks above
        // still apply to it.
        if (code != 36901) {
            EXPECT_EQ(transliterate(*toTraditional, hant), hant) << code;
        }
    }
}

} // namespace
