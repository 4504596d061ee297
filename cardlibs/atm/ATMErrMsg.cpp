/*
 * Turns a numeric result code into a sentence for the user: the code is looked up in one fixed
 * map, whose entries hold the same message in two languages, and the platform's language
 * preference picks one of them. The preference is asked for on each successful lookup and is not
 * kept here. The map is never changed once built, so lookups need no lock.
 */
#include "ATMErrMsg.h"

#include <map>
#include <utility>

#include <platform/Locale.h>

namespace zelaatm {
namespace {

using Texts = std::pair<const char*, const char*>; // Traditional Chinese, English

// Built on the first call and kept until the process ends; C++ guarantees that threads arriving
// together build it once.
const std::map<int, Texts>& table()
{
    // Of two rows with the same key, std::map keeps one and drops the other without a warning, so
    // check that a new code is free. Texts may repeat, as under 8201 and 5007, so a message cannot
    // be turned back into its code.
    static const std::map<int, Texts> texts = {
        {-1, {"服務執行失敗", "The service failed"}},
        {0, {"成功", "Success"}},
        {8193, {"無法建立讀卡機連線環境", "The smart card service could not be reached"}},
        {8194, {"無法連接讀卡機或晶片卡", "No reader or card could be connected"}},
        {8195, {"找不到讀卡機", "No card reader was found"}},
        {8196, {"無法識別的晶片卡", "The card is not a known chip card"}},
        {8197, {"無法釋放讀卡機連線環境", "The smart card service could not be released"}},
        {8198, {"使用者取消", "Cancelled by the user"}},
        {8199, {"密碼錯誤", "Wrong PIN"}},
        {8200, {"密碼已鎖定", "The PIN is locked"}},
        {8201, {"密碼錯誤次數過多，卡片已鎖定", "Too many wrong PINs: the card is locked"}},
        {8202, {"憑證搬移失敗", "The certificate could not be moved"}},
        {8203, {"密碼驗證失敗", "The PIN check failed"}},
        {8204, {"選取卡片檔案失敗", "A card file could not be selected"}},
        {8205, {"更新卡片記錄失敗", "A card record could not be updated"}},
        {8206, {"讀取卡片資料失敗", "The card data could not be read"}},
        {8207, {"卡片驗證失敗", "The card authentication failed"}},
        {8208, {"卡片驗證失敗（6602）", "The card authentication failed (6602)"}},
        {8209, {"卡片驗證失敗（6608）", "The card authentication failed (6608)"}},
        {8210, {"卡片驗證失敗（6620）", "The card authentication failed (6620)"}},
        {8211, {"重設密碼失敗", "The PIN could not be reset"}},
        {8212, {"重設密碼失敗（6610）", "The PIN could not be reset (6610)"}},
        {8213, {"讀取卡片記錄失敗", "A card record could not be read"}},
        {8214, {"讀取卡片標籤失敗", "The card labels could not be read"}},
        {8215, {"讀取卡片標籤失敗（6610）", "The card labels could not be read (6610)"}},
        {8216, {"輸入資料錯誤", "Invalid input"}},
        {8217, {"卡片作業失敗", "The card operation failed"}},
        {8218, {"金鑰代碼錯誤", "Invalid key identifier"}},
        {8219, {"交易確認逾時", "The confirmation timed out"}},
        {8220, {"尚未通過伺服器驗證", "The server has not been authenticated"}},
        {8221, {"伺服器驗證失敗", "The server authentication failed"}},
        {8222, {"尚未取得伺服器驗證碼", "No server challenge was issued"}},
        {5001, {"輸入資料錯誤", "Invalid input"}},
        {5002, {"無法連接晶片卡", "The card could not be connected"}},
        {5003, {"密碼驗證失敗", "The PIN check failed"}},
        {5004, {"讀取卡片資料失敗", "The card data could not be read"}},
        {5005, {"非本行晶片卡", "The card belongs to another bank"}},
        {5006, {"產生交易驗證碼失敗", "The transaction code could not be made"}},
        {5007, {"密碼錯誤次數過多，卡片已鎖定", "Too many wrong PINs: the card is locked"}},
    };
    return texts;
}

bool prefersChinese()
{
    const std::vector<std::string> languages = platform::preferredLanguages();
    // Just the first language counts: {"en-US", "zh-TW"} gives English. Searching backwards from
    // position 0 tests the prefix alone, so "zh" and "zh-Hans" both match.
    return !languages.empty() && languages.front().rfind("zh", 0) == 0;
}

} // namespace

std::string atmErrMsg(int code)
{
    const auto found = table().find(code);
    if (found == table().end())
        return std::to_string(code);
    return prefersChinese() ? found->second.first : found->second.second;
}

} // namespace zelaatm
