/*
 * Lets a caller run card operations by service name: fnProxy parses a query string, runs the
 * matching member and answers with JSON text. All proxy objects share one controller and one
 * ModuleState, so a card read through one object is visible through another, and the current
 * session id is common to all. The ModuleState mutex guards the stores and the kept account, not
 * the controller. Read services leave their result behind for the corresponding Get services, so
 * ReadCardAccount has to succeed before GetCardAccount has anything to return. Parameter values
 * are wiped before fnProxy returns.
 */
#include "ZELAATMProxy.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <orvane/Secret.h>
#include <platform/Notifications.h>
#include <platform/Uuid.h>

#include "ATMErrMsg.h"
#include "AtmCommonUtility.h"
#include "CICard.h"
#include "CZELAATMCtrl.h"
#include "PercentDecode.h"
#include "ProxyParameters.h"
#include "SystemLog.h"

namespace zelaatm {
namespace {

constexpr const char* kMask = "*****";

// Compares the whole key, case included, so a new sensitive parameter must be listed here under
// the exact name used in dataIn.
bool isMaskedKey(const std::string& key)
{
    static const char* const masked[] = {"pin", "cardAccount", "inAccount", "outAccount", "idno", "phoneNo"};
    for (const char* name : masked)
        if (key == name)
            return true;
    return false;
}

} // namespace

const std::string& shownValue(const std::string& key, const std::string& value)
{
    // Static because a reference to it is returned; the other branch refers to the caller's value,
    // which has to outlive the result.
    static const std::string mask = kMask;
    return isMaskedKey(key) ? mask : value;
}

std::string describeParameters(const ProxyParameters& parameters)
{
    std::string text = "{";
    for (const auto& [key, value] : parameters) {
        text += text.size() > 1 ? "; " : " ";
        text += key + " = " + shownValue(key, value);
    }
    return text + (parameters.empty() ? "}" : " }");
}

namespace {

constexpr int kServiceFailed = -1;
constexpr std::size_t kKilnAccountBytes = 16;

// The state every proxy object shares. The controller is made with its gate
// closed on the first use of any proxy; the stores and the current session
// id live as long as the process.
struct ModuleState {
    // Taken before a record's own lock where both are held, as in getLockerInfo. It is not
    // recursive, so a method holding it must not call another that locks it.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<USER_INFO>> userSession;
    std::map<std::string, std::shared_ptr<LOCKER_INFO>> kvtSysLocker;
    std::string currentUserKVTSessionID;
    std::optional<std::string> cardAccount;
};

ModuleState& module()
{
    static ModuleState state;
    return state;
}

CZELAATMCtrl& atmUtil()
{
    static CZELAATMCtrl controller;
    return controller;
}

// The value under the key (no copy, so a PIN stays only in the dictionary),
// or the empty text.
const std::string& parameter(const ZELAATMProxy::Parameters& parameters, const std::string& key)
{
    static const std::string none;
    const auto found = parameters.find(key);
    return found == parameters.end() ? none : found->second;
}

// The characters of the text from `start`, at most `count`, never past its end.
std::string slice(const std::string& text, std::size_t start, std::size_t count)
{
    return start < text.size() ? text.substr(start, count) : std::string();
}

// The items of file 10 01's hex text (a tag, a length and a value each):
// item 1's first 8 bytes, item 2's value as hex and item 3's value as bytes.
// A field that does not lie wholly inside the text is empty, and so is
// every field after an item whose length cannot be read.
struct File1001Fields {
    std::string bankno;
    std::string appendix;
    std::string account; // up to the first zero byte
};

// Reads two hex digits at a character position as one byte, so a length is at most 255 and the
// offsets computed from it cannot overflow.
std::optional<std::size_t> lengthAt(const std::string& hex, std::size_t position)
{
    if (position + 2 > hex.size())
        return std::nullopt;
    return CICard::Str2Hex(2, hex.c_str() + position).front();
}

std::string textUpToZero(const cardcmd::Bytes& bytes, std::size_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit && bytes[i] != 0; ++i)
        text += static_cast<char>(bytes[i]);
    return text;
}

// Positions count hex digits, two to a byte, and tags are skipped unchecked. With lengths 8 and 2,
// item 1's value starts at 4, item 2's length stands at 6 + 16 = 22 and its value at 24, item 3's
// length at 10 + 20 = 30 and its value at 32. accountLimit caps the account in bytes.
File1001Fields walk1001(const std::string& hex, std::size_t accountLimit)
{
    File1001Fields fields;
    // Takes 8 bytes whatever length 1 says, so 4 + 16 = 20 digits must be there.
    if (hex.size() >= 20)
        fields.bankno = hex.substr(4, 16);
    const std::optional<std::size_t> length1 = lengthAt(hex, 2);
    if (!length1)
        return fields;
    const std::optional<std::size_t> length2 = lengthAt(hex, 6 + 2 * *length1);
    if (!length2)
        return fields;
    const std::size_t appendixAt = 8 + 2 * *length1;
    // A value running past the end is left out rather than cut short.
    if (appendixAt + 2 * *length2 <= hex.size())
        fields.appendix = hex.substr(appendixAt, 2 * *length2);
    const std::optional<std::size_t> length3 = lengthAt(hex, 10 + 2 * (*length1 + *length2));
    if (!length3)
        return fields;
    const std::size_t accountAt = 12 + 2 * (*length1 + *length2);
    if (accountAt + 2 * *length3 <= hex.size())
        fields.account = textUpToZero(CICard::Str2Hex(2 * *length3, hex.c_str() + accountAt), accountLimit);
    return fields;
}

void wipeValues(ZELAATMProxy::Parameters& parameters)
{
    for (auto& entry : parameters)
        orvane::wipe(entry.second);
}

// The "doKiln1" service: the flow, then its fields from file 10 01 and the TAC.
int runKiln1(ZELAATMProxy& proxy, const std::string& pin, const std::string& dateTime, nlohmann::json& result)
{
    systemLog("KILN START");
    const int code = proxy.doKiln1(pin, dateTime);
    systemLog("KILN END");
    // On failure nothing is put into result, so the answer carries only the error code and
    // message.
    if (code != 0) {
        systemLog("KILN FAIL");
        return code;
    }
    const std::string hex = proxy.Get1001();
    const File1001Fields fields = walk1001(hex, kKilnAccountBytes);
    systemLog("KILN 1");
    systemLog("KILN 2");
    systemLog("KILN 3");
    result["cardaccount"] = fields.account;
    result["appendix"] = fields.appendix;
    result["bankno"] = fields.bankno;
    const std::string tac = proxy.GetTAC();
    // A short TAC shortens or empties these fields: of 30 characters, cardseq gets 2 to 17 and
    // cardtac the 8 from 22 to 29.
    result["cardseq"] = slice(tac, 2, 16);
    result["cardtac"] = slice(tac, 22, 16);
    systemLog("KILN RETURN");
    return code;
}

} // namespace

ZELAATMProxy::ZELAATMProxy()
{
    atmUtil();
}

ZELAATMProxy::~ZELAATMProxy() = default;

#define ZELAATM_FORWARD(result, name, parameters, arguments) \
    result ZELAATMProxy::name parameters                     \
    {                                                        \
        return atmUtil().name arguments;                     \
    }
ZELAATM_FORWARDED_OPERATIONS(ZELAATM_FORWARD)
#undef ZELAATM_FORWARD

int ZELAATMProxy::ResetANPin(const std::string& newPin)
{
    return atmUtil().ResetANPIN(newPin);
}

int ZELAATMProxy::ReadCardAccount()
{
    const int result = atmUtil().Read1001();
    if (result == 0) {
        // Parsed before the lock is taken, so the mutex is not held during controller calls. npos
        // means no limit here, unlike the 16 bytes of doKiln1. A failed read keeps the earlier
        // account.
        std::string account = walk1001(atmUtil().Get1001(), std::string::npos).account;
        std::lock_guard<std::mutex> lock(module().mutex);
        module().cardAccount = std::move(account);
    }
    return result;
}

std::string ZELAATMProxy::GetCardAccount()
{
    std::lock_guard<std::mutex> lock(module().mutex);
    return module().cardAccount.value_or("");
}

// Splits at each & and at the first = of a piece, decoding values but not keys. An empty piece is
// skipped, a piece without = gets an empty value, a value that fails to decode drops its piece,
// and a repeated key keeps the last value stored. For example a=1&&b&a=2=3 gives a as 2=3 and b as
// empty.
ZELAATMProxy::Parameters ZELAATMProxy::dataInToMap(const std::string& dataIn)
{
    Parameters parameters;
    std::size_t start = 0;
    while (start <= dataIn.size()) {
        std::size_t end = dataIn.find('&', start);
        if (end == std::string::npos)
            end = dataIn.size();
        const std::string piece = dataIn.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            parameters[piece] = "";
            continue;
        }
        if (std::optional<std::string> value = formtext::percentDecode(piece.substr(equals + 1)))
            parameters[piece.substr(0, equals)] = std::move(*value);
    }
    return parameters;
}

void ZELAATMProxy::setKVTSessionID(const std::string& id)
{
    std::lock_guard<std::mutex> lock(module().mutex);
    module().currentUserKVTSessionID = id;
}

std::string ZELAATMProxy::getKVTSessionID()
{
    std::lock_guard<std::mutex> lock(module().mutex);
    return module().currentUserKVTSessionID;
}

std::shared_ptr<USER_INFO> ZELAATMProxy::getCurrentUserSessionInfo()
{
    ModuleState& state = module();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The lookup adds an empty entry for an id not seen before; a null record stored by
    // setCurrentUserSessionInfo is replaced here too, so the result is never null.
    std::shared_ptr<USER_INFO>& record = state.userSession[state.currentUserKVTSessionID];
    if (!record) {
        record = std::make_shared<USER_INFO>();
        record->setKvtSessionID(state.currentUserKVTSessionID);
        record->setQzwSessionID("");
    }
    return record;
}

void ZELAATMProxy::setCurrentUserSessionInfo(const std::shared_ptr<USER_INFO>& info)
{
    ModuleState& state = module();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.userSession[state.currentUserKVTSessionID] = info;
}

void ZELAATMProxy::setCurrentUserSessionInfoSessionAttr(const std::string& value, const std::string& attrKey)
{
    // The module mutex must not be held here, since the session calls lock it themselves. The
    // value comes before the key in this method's parameters.
    const std::shared_ptr<USER_INFO> record = getCurrentUserSessionInfo();
    USER_INFO::Attributes attributes = record->sessionAttr().value_or(USER_INFO::Attributes());
    attributes[attrKey] = value;
    record->setSessionAttr(attributes);
    setCurrentUserSessionInfo(record);
}

std::string ZELAATMProxy::getCurrentUserSessionInfoSessionAttr(const std::string& attrKey)
{
    const std::optional<USER_INFO::Attributes> attributes = getCurrentUserSessionInfo()->sessionAttr();
    if (!attributes)
        return "";
    const auto found = attributes->find(attrKey);
    return found == attributes->end() ? std::string() : found->second;
}

std::string ZELAATMProxy::setLocketInfo(const std::string& text)
{
    auto record = std::make_shared<LOCKER_INFO>();
    record->setTmpInfo(text);
    record->setLastAccessTime(LOCKER_INFO::Clock::now());
    const std::string id = platform::newUuidString();
    // The record is complete before it enters the store, so other threads never see it half
    // filled.
    std::lock_guard<std::mutex> lock(module().mutex);
    module().kvtSysLocker[id] = std::move(record);
    return id;
}

std::string ZELAATMProxy::getLockerInfo(const std::string& lockerId)
{
    std::lock_guard<std::mutex> lock(module().mutex);
    const auto found = module().kvtSysLocker.find(lockerId);
    return found == module().kvtSysLocker.end() ? std::string() : found->second->tmpInfo();
}

void ZELAATMProxy::showDebugMsg(const std::string& text)
{
    platform::postDebugMsg("ATM", text);
}

std::string ZELAATMProxy::getErrMsg(int code)
{
    return atmErrMsg(code);
}

CommonUtility& ZELAATMProxy::getCmnUtil()
{
    static CommonUtility cmnUtil;
    return cmnUtil;
}

std::string ZELAATMProxy::fnProxy(const std::string& serviceName, const std::string& dataIn,
                                  const std::string& kvtSessionID, const std::string& /*extCfgInfo*/)
{
    Parameters parameters = dataInToMap(dataIn);
    nlohmann::json result = nlohmann::json::object();
    int code = kServiceFailed;

    systemLog("invoke service name=" + serviceName);
    systemLog("input parameters value: " + describeParameters(parameters));
    setKVTSessionID(kvtSessionID);
    showDebugMsg("執行服務: " + serviceName);
    if (parameters.empty()) {
        showDebugMsg("無輸入參數");
    } else {
        showDebugMsg("輸入參數:");
        for (const auto& [key, value] : parameters)
            showDebugMsg(key + " = " + shownValue(key, value));
    }

    // Gives a reference into parameters, so the values have to stay unwiped until the service and
    // the getLockerInfo branch have used them.
    auto in = [&](const char* key) -> const std::string& { return parameter(parameters, key); };
    auto text = [&](const char* key, const std::string& value) {
        // Getting a kept text counts as success, so the code is 0 even when the text is empty.
        result[key] = value;
        return 0;
    };
    using Service = std::function<int()>;
    // Built for each call because the entries refer to this call's parameters and result.
    const std::vector<std::pair<const char*, Service>> services = {
        {"ConnectCard", [&] { return ConnectCard(); }},
        {"DisConnectCard", [&] { return DisConnectCard(); }},
        {"Read1001", [&] { return Read1001(); }},
        {"Get1001", [&] { return text("read1001", Get1001()); }},
        {"ReadCardNo", [&] { return ReadCardNo(); }},
        {"GetCardNo", [&] { return text("cardNo", GetCardNo()); }},
        {"ReadCardAccount", [&] { return ReadCardAccount(); }},
        {"GetCardAccount", [&] { return text("cardAccount", GetCardAccount()); }},
        {"VerifyPin", [&] { return VerifyPin(in("pin")); }},
        {"GenerateTAC", [&] { return GenerateTAC(in("generateTAC")); }},
        {"GetTAC", [&] { return text("TAC", GetTAC()); }},
        {"GetServerAuth", [&] { return GetServerAuth(); }},
        {"GetServerCode", [&] { return text("ServerCode", GetServerCode()); }},
        {"VerifyServerResponse", [&] { return VerifyServerResponse(in("strServerResponse")); }},
        {"TWNCH1", [&] { return TWNCH1(in("idno"), in("datetime")); }},
        {"TWNCH2", [&] { return TWNCH2(in("idno"), in("datetime")); }},
        {"TWNCH3", [&] { return TWNCH3(in("money"), in("datetime"), in("inAccount"), in("outAccount")); }},
        {"FISC1", [&] { return FISC1(in("clientCheckCode"), in("datetime"), in("phoneNo"), in("idno")); }},
        {"doKiln1", [&] { return runKiln1(*this, in("pin"), in("datetime"), result); }},
        {"getLockerInfo", [&] { return kServiceFailed; }},
    };
    bool found = false;
    for (const auto& [name, run] : services) {
        if (serviceName == name) {
            found = true;
            code = run();
            break;
        }
    }
    if (!found)
        showDebugMsg("不合法的服務請求，未提供此項服務！！");

    systemLog("this is fn proxy!!");
    // The code is sent as text: "0" for success, and "-1" when no entry matched.
    result["errCode"] = std::to_string(code);
    result["errMsg"] = getErrMsg(code);

    std::string answer;
    // The locker text goes back as it was kept, not as JSON; its table entry only marks the name
    // as known, and the -1 from it is not part of this answer.
    if (serviceName == "getLockerInfo") {
        answer = getLockerInfo(in("lockerID"));
        showDebugMsg("取回暫存資訊: " + answer);
    } else {
        // Invalid UTF-8, possible in an account taken from card bytes, is replaced; the strict
        // handler would throw.
        answer = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        showDebugMsg("執行結果: " + answer);
    }
    wipeValues(parameters);
    return answer;
}

} // namespace zelaatm
