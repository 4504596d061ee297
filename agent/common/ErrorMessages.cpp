/*
 * Turns an error code into text in one of three languages. A single constant table holds all the
 * texts, and its order, completeness and text lengths are proved while compiling, so the lookups
 * need no checks of their own at run time. A call picks a language, finds the row by binary search
 * and copies the text into a buffer that belongs to that language's function and to the calling
 * thread. Nothing else is shared, so no lock is needed.
 */
#include "ErrorMessages.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Counts bytes, not characters, and includes the closing zero, so a text may have at most 199
// bytes. A Chinese character in the table takes three bytes in UTF-8, so a text of such characters
// alone can have 66 of them (198 bytes).
constexpr std::size_t kBufferSize = 200;

// One row per code: the English text (null for the codes only the Chinese
// tables know, 1101 to 1103), then the simplified and traditional Chinese.
struct Row {
    // The search key: unique, and rising from row to row. A new row has to go in at its place in
    // the order, not at the end.
    int code;
    const char* en;
    // Must be set in every row, as must hant, because the Chinese lookups copy them without a null
    // test. Only en may be null.
    const char* hans;
    const char* hant;
};

// Sorted by code. The English texts are exactly those the bank pages know; the
// fixed Chinese rows are kept verbatim (two blanks in 5067's
// traditional text; 36901's traditional text is the simplified one).
constexpr Row kRows[] = {
    {0, "Success", "成功", "成功"},
    {1001, "Unable to create directory", "无法创建目录", "無法建立目錄"},
    {1002, "Unable to read file", "无法读取文件", "無法讀取檔案"},
    {1003, "Unable to write file", "无法写入文件", "無法寫入檔案"},
    {1101, nullptr, "证书档不存在", "憑證檔不存在"},
    {1102, nullptr, "证书档无法读取", "憑證檔無法讀取"},
    {1103, nullptr, "证书档无法写入", "憑證檔無法寫入"},
    {1201, "PROPERTY file does not exist", "PROPERTY 档不存在", "PROPERTY 檔不存在"},
    {1202, "PROPERTY file unable to read", "PROPERTY 档无法读取", "PROPERTY 檔無法讀取"},
    {1203, "PROPERTY file unable to write", "PROPERTY 档无法写入", "PROPERTY 檔無法寫入"},
    {3001, "Not yet authenticate", "尚未认证", "尚未認證"},
    {3002, "Authenticate failure(Decrypt)", "认证失败（解密）", "認證失敗（解密）"},
    {3003, "Authenticate failure(untrust)", "认证失败（不信任）", "認證失敗（不信任）"},
    {3005, "Already Authenticated", "已完成认证", "已完成認證"},
    {3202, "Check Smart card token time-out", "智慧卡拔插, 作业逾时", "智慧卡拔插, 作業逾時"},
    {5001, "General error", "一般错误", "一般錯誤"},
    {5002, "Memory allocation error occurred", "内存分配错误", "記憶體配置錯誤"},
    {5003, "Memory buffer too small", "内存缓冲区太小", "記憶體緩衝區太小"},
    {5004, "Not Supported", "不支持", "不支援"},
    {5005, "Wrong parameters", "错误的参数", "錯誤的參數"},
    {5006, "Handle errors", "句柄错误", "控制代碼錯誤"},
    {5008, "Base64 encoding errors", "Base64 编码错误", "Base64 編碼錯誤"},
    {5010, "Certificate (or file) error and could not find the specified credentials！",
     "无法在证书区(或证书档)中, 找到指定证书！", "無法在憑證區(或憑證檔)中, 找到指定憑證！"},
    {5011, "The certificate has expired", "证书已过期", "憑證已過期"},
    {5012, "Certificate is not yet valid", "证书尚未生效", "憑證尚未生效"},
    {5013, "The certificate is expired or unusable", "证书已过期或无法使用", "憑證已過期或無法使用"},
    {5014, "Certificate subject does not comply", "证书主体不符", "憑證主體不符"},
    {5015, "Unable to find the certificate issuer", "找不到证书签发者", "找不到憑證簽發者"},
    {5016, "Not legal certificate signature", "证书签章不合法", "憑證簽章不合法"},
    {5017, "Inappropriate use of certificate", "证书用途不当", "憑證用途不當"},
    {5018, "Certificate is not yet registered", "证书尚未注册", "憑證尚未註冊"},
    {5019, "Subject or issuer does not match, the certificate cannot be executed", "主体或签发者不符, 证书无法执行",
     "主體或簽發者不符, 憑證無法執行"},
    {5040, "Invalid Certificate format", "证书格式无效", "憑證格式無效"},
    {5041, "Invalid CRL data format", "CRL 数据格式无效", "CRL 資料格式無效"},
    {5042, "Invalid PKCS7 data format", "PKCS7 数据格式无效", "PKCS7 資料格式無效"},
    {5043, "Invalid Key format", "密钥格式无效", "金鑰格式無效"},
    {5044, "Invalid Certificate request format", "证书请求格式无效", "憑證請求格式無效"},
    {5045, "Invalid data format", "数据格式无效", "資料格式無效"},
    {5046, "CSP Name Error: unspecified or is not installed", "CSP 名称错误：未指定或未安装",
     "CSP 名稱錯誤：未指定或未安裝"},
    {5060, "Key does not match", "密钥不匹配", "金鑰不符"},
    {5061, "Failure to sign data", "数据签章失败", "資料簽章失敗"},
    {5062, "Failure to verify data", "数据验证失败", "資料驗證失敗"},
    {5063, "Failure to encrypt data", "数据加密失败", "資料加密失敗"},
    {5064, "Failure to decrypt data", "数据解密失败", "資料解密失敗"},
    {5065, "Failed to generate key", "生成密钥失败", "產生金鑰失敗"},
    {5066, "Failed to delete certificate", "删除证书失败", "刪除憑證失敗"},
    {5067, "Signed certificate has not chosen", "执行签章时 尚未选择签章证书", "執行簽章時  尚未選擇簽章憑證"},
    {5070, "User canceled!", "用户取消！", "用戶取消！"},
    {5071, "wrong password", "密码错误", "密碼錯誤"},
    {5072, "Password mismatch when double checked", "再次确认时密码不一致", "再次確認時密碼不一致"},
    {5200, "Listed CSP Error", "列出 CSP 错误", "列出 CSP 錯誤"},
    {5201, "Open \"Personal Certificates\" failed", "打开“个人证书”失败", "開啟「個人憑證」失敗"},
    {5202, "Certificate chain does not exist", "证书链不存在", "憑證鏈不存在"},
    {5203, "Error to acquire CSP names", "获取 CSP 名称错误", "取得 CSP 名稱錯誤"},
    {5204, "Can not find the associated private key", "找不到对应的私钥", "找不到對應的私鑰"},
    {5205, "Associated private key has been marked as \"can not export\"", "对应的私钥已被标记为“不可导出”",
     "對應的私鑰已被標記為「不可匯出」"},
    {5206, "Access denied \"Personal Certificates\"", "拒绝访问“个人证书”", "拒絕存取「個人憑證」"},
    {5207, "PFX(P12) file format incorrect", "PFX(P12) 文件格式不正确", "PFX(P12) 檔案格式不正確"},
    {5208, "PFX(P12) password error", "PKCS12 密码错误", "PKCS12 密碼錯誤"},
    {5209, "The new password and confirm passwords do not match", "新密码与确认密码不一致", "新密碼與確認密碼不一致"},
    {5210, "PFX certificate or memory area access denied", "PFX 证书或内存区域拒绝访问",
     "PFX 憑證或記憶體區域拒絕存取"},
    {5301, "Key length error", "密钥长度错误", "金鑰長度錯誤"},
    {5302, "Key generation failed", "密钥生成失败", "金鑰產生失敗"},
    {5303, "Failed to produce a PFX file", "生成 PFX 文件失败", "產生 PFX 檔案失敗"},
    {5304, "Failed to produce a certificate request file", "生成证书请求文件失败", "產生憑證請求檔案失敗"},
    {5305, "Bad ASN1 encoding", "ASN1 编码错误", "ASN1 編碼錯誤"},
    {8000, "Wrong parameter", "错误的参数", "錯誤的參數"},
    {8001, "PKCS11 driver not install yet", "PKCS11 驱动程序尚未安装", "PKCS11 驅動程式尚未安裝"},
    {8002, "Bad file name or path", "文件名或路径错误", "檔案名稱或路徑錯誤"},
    {12291, "Inactive smart card reader", "智慧卡读卡器未启用", "智慧卡讀卡機未啟用"},
    {36864, "No Token!", "No Token!", "No Token!"},
    {36865, "PKCS7 signing failed", "PKCS7 签章失败", "PKCS7 簽章失敗"},
    {36866, "PKCS11 Initialize failed", "PKCS11 初始化失败", "PKCS11 初始化失敗"},
    {36867, "PIN change failed", "PIN 变更失败", "PIN 變更失敗"},
    {36868, "List Smart Card error", "列出智慧卡错误", "列出智慧卡錯誤"},
    {36869, "Select Smart Card error", "选择智慧卡错误", "選擇智慧卡錯誤"},
    {36870, "Smart Card login failed", "智慧卡登录失败", "智慧卡登錄失敗"},
    {36871, "Smart Card logout failed", "智慧卡登出失败", "智慧卡登出失敗"},
    {36872, "Operation failed, when get smart card certification serial number", "操作失败，获取智慧卡证书序号",
     "操作失敗，獲取智慧卡憑證序號"},
    {36873, "Smart Card get Certificate failed", "智慧卡获取证书失败", "智慧卡獲取憑證失敗"},
    {36875, "Key encryption failed", "密钥加密失败", "金鑰加密失敗"},
    {36876, "Key decryption failed", "密钥解密失败", "金鑰解密失敗"},
    {36877, "Invalid secret key for encryption", "加密密钥无效", "加密金鑰無效"},
    {36878, "Invalid secret key for decryption", "解密密钥无效", "解密金鑰無效"},
    {36879, "PKCS7 data verify failed", "PKCS7 数据验证失败", "PKCS7 資料驗證失敗"},
    {36880, "Bad X509 certificate format", "X509 证书格式错误", "X509 憑證格式錯誤"},
    {36881, "No key or not login yet", "无密钥或尚未登录", "無金鑰或尚未登錄"},
    {36882, "data conver failed, Unicode to UTF-8", "数据转换失败，Unicode 转 UTF-8", "資料轉換失敗，Unicode 轉 UTF-8"},
    {36883, "Base64 encode failed", "Base64 编码失败", "Base64 編碼失敗"},
    {36884, "Base64 decode failed", "Base64 解码失败", "Base64 解碼失敗"},
    {36885, "Error in file save", "文件保存错误", "檔案儲存錯誤"},
    {36886, "Error in file open", "文件打开错误", "檔案開啟錯誤"},
    {36887, "SHA1 Hash operation failed", "SHA1 哈希运算失败", "SHA1 雜湊運算失敗"},
    {36888, "Error in select folder", "选择文件夹错误", "選擇資料夾錯誤"},
    {36889, "MAC verify failed", "MAC 验证失败", "MAC 驗證失敗"},
    {36896, "Login failed, PIN locked", "登录失败，PIN 已锁定", "登錄失敗，PIN 已鎖定"},
    {36897, "Login failed, PIN incorect", "登录失败，PIN 错误", "登錄失敗，PIN 錯誤"},
    {36898, "Operation failed, no init yet", "操作失败，尚未初始化", "操作失敗，尚未初始化"},
    {36899, "Select certificate failed", "选择证书失败", "選擇憑證失敗"},
    {36901, "Operation failed, PKCS1 signature", "操作失败，PKCS1 签名", "操作失败，PKCS1 签名"},
    {36912, "Operation failed, generate certification request", "操作失败，生成证书请求", "操作失敗，產生憑證請求"},
    {36913, "Operation failed, import certificat into smart card", "操作失败，导入证书至智慧卡",
     "操作失敗，匯入憑證至智慧卡"},
    {36914, "Operation failed,  get card number from ZELA PKI Card", "操作失败，从 ZELA PKI 卡获取卡号",
     "操作失敗，從 ZELA PKI 卡獲取卡號"},
    {36915, "Operation failed,  get card number from Smart Card", "操作失败，从智慧卡获取卡号",
     "操作失敗，從智慧卡獲取卡號"},
    {36916, "Operation failed, import certificat mismatch key pair", "操作失败，导入证书与密钥对不符",
     "操作失敗，匯入憑證與金鑰對不符"},
    {36917, "Operation failed, import certificat mismatch ZELA PKI card MAC key",
     "操作失败，导入证书与 ZELA PKI 卡 MAC 密钥不符", "操作失敗，匯入憑證與 ZELA PKI 卡 MAC 金鑰不符"},
    {36918, "Operation failed, import certificat but CA key locked", "操作失败，导入证书但 CA 密钥已锁定",
     "操作失敗，匯入憑證但 CA 金鑰已鎖定"},
    {36928, "Not yet authenticate", "尚未认证", "尚未認證"},
    {36929, "Authenticate failure(untrust)", "认证失败（不信任）", "認證失敗（不信任）"},
    {36944, "Operation failed, when initialize smart card token", "操作失败，初始化智慧卡", "操作失敗，初始化智慧卡"},
};

// Taken from the array itself, so that the search bounds follow when rows are added.
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

// Usable in constant expressions, which the compile-time check below needs. A null text counts as
// 0 bytes, so a row without English passes the length test.
constexpr std::size_t length(const char* text)
{
    // The null test has to come first: char_traits would read through the pointer, and in a
    // constant expression that fails to compile.
    return text == nullptr ? 0 : std::char_traits<char>::length(text);
}

// Proves at compile time what find and answer rely on: codes in strictly rising order, both
// Chinese texts present, and every text short enough to be copied whole.
constexpr bool rowsSortedAndFit()
{
    for (std::size_t i = 0; i < kRowCount; ++i) {
        // Equal neighbours fail too, so a code entered twice stops the build instead of hiding one
        // of its rows. The test of i keeps the first row from being compared with one before the
        // array.
        if (i > 0 && kRows[i - 1].code >= kRows[i].code)
            return false;
        if (kRows[i].hans == nullptr || kRows[i].hant == nullptr)
            return false;
        // The comparison is >= because the closing zero needs a byte as well: 199 bytes pass, 200
        // do not. A longer text would be cut by answer, perhaps in the middle of a UTF-8
        // character.
        if (length(kRows[i].en) >= kBufferSize || length(kRows[i].hans) >= kBufferSize ||
            length(kRows[i].hant) >= kBufferSize)
            return false;
    }
    return true;
}
static_assert(rowsSortedAndFit(), "rows sorted by code, Chinese texts present, every text under 200 bytes");

// Counts the rows that have an English text, so that a null entered by mistake in the English
// column changes the total and is noticed.
constexpr std::size_t englishCount()
{
    std::size_t n = 0;
    for (const Row& row : kRows)
        n += row.en != nullptr ? 1 : 0;
    return n;
}
// A new row with English raises both this number and the one below; a row with Chinese only raises
// just the one below. 110 rows less the three without English give 107.
static_assert(englishCount() == 107, "the English table has 107 codes");
static_assert(kRowCount == 110, "the Chinese tables have the English codes and 1101 to 1103");

// Finds the first row whose code is not below the wanted one, then tests whether it is that code.
// The row is in [low, high] throughout. For 1101 the upper bound falls from 110 to 55, 27, 13 and
// 6, then low rises to 4 and high comes down to meet it at row 4. Returns null for an unknown
// code.
const Row* find(int code)
{
    std::size_t low = 0, high = kRowCount;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (kRows[mid].code < code)
            low = mid + 1;
        else
            high = mid;
    }
    // The bound is tested before the row is read: a code above the last one, 36944, ends with low
    // at 110, one past the table. A gap such as 5007 stops at the row of 5008, and the comparison
    // turns it down.
    return (low < kRowCount && kRows[low].code == code) ? &kRows[low] : nullptr;
}

// Takes the array by reference, so only a buffer of exactly kBufferSize bytes is accepted and the
// size cannot disagree with the copy. The text must not be null.
const char* answer(char (&buffer)[kBufferSize], const char* text)
{
    // strncpy fills the rest of the buffer with zeros, so nothing of a longer earlier answer stays
    // behind a shorter one.
    std::strncpy(buffer, text, kBufferSize - 1);
    // strncpy adds no zero when the text fills the whole count, so the last byte is set here in
    // any case.
    buffer[kBufferSize - 1] = '\0';
    return buffer;
}

} // namespace

// Since each language has its own buffer, an English answer is still intact after a Chinese one is
// fetched on the same thread. Two answers in the same language share one buffer, so the first must
// be copied before the second call.
const char* getErrorMessage(int lang, int code)
{
    if (lang == 437)
        return getErrorMessage437(code);
    if (lang == 936)
        return getErrorMessage936(code);
    // Also the fallback: a language number of 0 or any other unlisted value gets traditional
    // Chinese, not an error.
    return getErrorMessage950(code);
}

const char* getErrorMessage437(int code)
{
    // The buffer lives as long as its thread. A pointer kept by another thread dangles once this
    // one ends.
    thread_local char buffer[kBufferSize];
    const Row* row = find(code);
    // Two cases end in the fallback: a code with no row, and a row without English. So 1101 gives
    // "Undefined " here although the Chinese functions have a text for it.
    return answer(buffer, row != nullptr && row->en != nullptr ? row->en : "Undefined ");
}

const char* getErrorMessage936(int code)
{
    thread_local char buffer[kBufferSize];
    const Row* row = find(code);
    // Only the row is tested for null, not its text, since the compile-time check has ruled out a
    // missing hans.
    return answer(buffer, row != nullptr ? row->hans : "未定义");
}

const char* getErrorMessage950(int code)
{
    thread_local char buffer[kBufferSize];
    const Row* row = find(code);
    // As with hans, a found row is sure to have this text.
    return answer(buffer, row != nullptr ? row->hant : "未定義");
}
