#pragma once
// The card service proxy: card operations run by name with their parameters
// in URL query form, answered as JSON. Every proxy object shares one
// controller (its gate closed until a peer passes the challenge through the
// proxy's own services), one session store, one locker and one current
// session id; callers serialise their calls.
#include <map>
#include <memory>
#include <string>

#include "ForwardedOperations.h"
#include "LOCKER_INFO.h"
#include "USER_INFO.h"

namespace zelaatm {

class CommonUtility;

class __attribute__((visibility("default"))) ZELAATMProxy {
public:
    using Parameters = std::map<std::string, std::string>;

    ZELAATMProxy();
    ~ZELAATMProxy();

    // Forwarded to the shared controller.
    ZELAATM_FORWARDED_OPERATIONS(ZELAATM_DECLARE_OPERATION)
    int ResetANPin(const std::string& newPin);

    // Read1001, and on success the account of file 10 01's third item.
    int ReadCardAccount();
    // The account of the last successful ReadCardAccount, else "".
    std::string GetCardAccount();

    // "key=value&..." with percent-decoded values ("+" kept). Empty pieces
    // are skipped, a piece without "=" is a key with the empty value, a later
    // key replaces an earlier one, and a value whose escapes do not decode
    // is left out with its key.
    Parameters dataInToMap(const std::string& dataIn);

    void setKVTSessionID(const std::string& id);
    std::string getKVTSessionID();
    // The current session's record, made when missing.
    std::shared_ptr<USER_INFO> getCurrentUserSessionInfo();
    void setCurrentUserSessionInfo(const std::shared_ptr<USER_INFO>& info);
    void setCurrentUserSessionInfoSessionAttr(const std::string& value, const std::string& attrKey);
    // "" when the current session has no such attribute.
    std::string getCurrentUserSessionInfoSessionAttr(const std::string& attrKey);

    // Keeps the text under a new identifier (an upper-case UUID).
    std::string setLocketInfo(const std::string& text);
    // The text kept under the identifier, or "".
    std::string getLockerInfo(const std::string& lockerId);

    // Posts the text as the framework's debug message.
    void showDebugMsg(const std::string& text);
    // The message of a result code, or the code's decimal text.
    std::string getErrMsg(int code);
    CommonUtility& getCmnUtil();

    // Runs the named service; the answer is JSON with "errCode" and "errMsg"
    // (and the service's results), except for "getLockerInfo", which answers
    // the kept text itself. extCfgInfo is not used.
    std::string fnProxy(const std::string& serviceName, const std::string& dataIn, const std::string& kvtSessionID,
                        const std::string& extCfgInfo);
};

} // namespace zelaatm
