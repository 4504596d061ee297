#include "TokenMethodTable.h"

#include <map>

#include "LibObjectPKCS11.h"

namespace {

using P = LibObjectPKCS11;
using A = MethodArgs;

// Parameter marks.
const ParamSpec S{ParamKind::Text};
const ParamSpec SecretS{ParamKind::Text, true};
const ParamSpec W{ParamKind::Utf16le};
const ParamSpec SecretW{ParamKind::Utf16le, true};
const ParamSpec U8{ParamKind::Utf8};
const ParamSpec I{ParamKind::Int};
const ParamSpec B64{ParamKind::Base64};
const ParamSpec F{ParamKind::File};

std::vector<TokenMethod> makeTable() {
    return {
        {"GetDllVersion", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVersion(); }},
        {"GetErrorCode", {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorCode(); }},
        {"getErrorCode", {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorCode(); }},
        {"GetErrorMsg", {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorMsg(); }},
        {"getErrorMsg", {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorMsg(); }},
        {"GetServerAuth", {}, [](P& p, const A&) -> TokenAnswer { return p.GetServerAuth(); }},
        {"VerifyServerResponse", {S}, [](P& p, const A& a) -> TokenAnswer { return p.VerifyServerResponse(a.text(1)); }},
        {"GetAuthenState", {}, [](P& p, const A&) -> TokenAnswer { return p.GetAuthenState(); }},
        {"SetTokenType", {I}, [](P& p, const A& a) -> TokenAnswer { return p.SetTokenType(a.number(1)); }},
        {"GetCardType", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardType(); }},
        {"GetCardStatus", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardStatus(); }},
        {"Login", {SecretS, S}, [](P& p, const A& a) -> TokenAnswer { return p.Login(a.text(1), a.text(2)); }},
        {"Logout", {}, [](P& p, const A&) -> TokenAnswer { return p.Logout(); }},
        {"ICCardInsertCheck", {I}, [](P& p, const A& a) -> TokenAnswer { return p.ICCardInsertCheck(a.number(1)); }},
        {"SelectCert", {I}, [](P& p, const A& a) -> TokenAnswer { return p.SelectCert(a.number(1)); }},
        {"GetSelectedCertB64", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertB64(); }},
        {"GetSelectedCertSubject", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertSubject(); }},
        {"GetSelectedCertIssuer", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertIssuer(); }},
        {"GetSelectedCertSerial", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertSerial(); }},
        {"GetSelectedCertNotBefore", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertNotBefore(); }},
        {"GetSelectedCertNotAfter", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertNotAfter(); }},
        {"GetSelectedCertCN", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertCN(); }},
        {"GetSelectedCertFinger", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCertFinger(); }},
        {"GetCertFinger", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCertFinger(); }},
        {"GetZELAPKICardInfo", {}, [](P& p, const A&) -> TokenAnswer { return p.GetZELAPKICardInfo(); }},
        {"GetZELACardSN", {}, [](P& p, const A&) -> TokenAnswer { return p.GetZELACardSN(); }},
        {"GetZELACardType", {}, [](P& p, const A&) -> TokenAnswer { return p.GetZELACardType(); }},
        {"GetGPKICardNo", {}, [](P& p, const A&) -> TokenAnswer { return p.GetGPKICardNo(); }},
        {"GetHiCertType", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertType(); }},
        {"GetHiCertTailCitizenID", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertTailCitizenID(); }},
        {"GetHiCertUniformOrganizationID", {},
         [](P& p, const A&) -> TokenAnswer { return p.GetHiCertUniformOrganizationID(); }},
        {"GetHiCertEntityOID", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertUniformOrganizationID(); }},
        {"GetCardPriSec", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardPriSec(); }},
        {"GetHiCertCaName", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertCaName(); }},
        {"GetHiCertSubjectTypeDiz", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertSubjectTypeDiz(); }},
        {"GetHiCertSubjectTypeEng", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertSubjectTypeEng(); }},
        {"SetEncoding", {I}, [](P& p, const A& a) -> TokenAnswer { return p.SetEncoding(a.number(1)); }},
        {"SignPKCS1", {W}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS1(a.bytes(1), a.length(1)); }},
        {"SignPKCS1ByFile", {F}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS1(a.bytes(1), a.length(1)); }},
        {"GetPKCS1SignData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS1SignData(); }},
        {"GetPKCS1Data", {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS1SignData(); }},
        {"SignPKCS7", {W}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS7(a.bytes(1), a.length(1)); }},
        {"SignPKCS7ByFile", {F}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS7(a.bytes(1), a.length(1)); }},
        {"GetPKCS7Data", {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS7Data(); }},
        {"SignPkcs1Hashed", {B64},
         [](P& p, const A& a) -> TokenAnswer { return p.SignPkcs1Hashed(a.bytes(1), a.length(1)); }},
        {"SignPKCS7ForID", {U8},
         [](P& p, const A& a) -> TokenAnswer {
             return p.SignPKCS7ForID(reinterpret_cast<const unsigned char*>(a.text(1)), a.textLength(1));
         }},
        {"SignPKCS7UTF8", {W}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS7(a.bytes(1), a.length(1)); }},
        {"DecryptPdf", {S, I}, [](P& p, const A& a) -> TokenAnswer { return p.DecryptPdf(a.text(1), a.number(2)); }},
        {"SavePdf", {}, [](P& p, const A&) -> TokenAnswer { return p.SavePdf(); }},
        {"ShowPdf", {}, [](P& p, const A&) -> TokenAnswer { return p.ShowPdf(); }},
        {"DeletePdf", {}, [](P& p, const A&) -> TokenAnswer { return p.DeletePdf(); }},
        {"VerifyPKCS7", {U8}, [](P& p, const A& a) -> TokenAnswer { return p.VerifyPKCS7(a.text(1)); }},
        {"GetVerifiedCertB64", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertB64(); }},
        {"GetVerifiedContent", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedContent(); }},
        {"GetVerifiedCertSubject", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertSubject(); }},
        {"GetVerifiedCertIssuer", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertIssuer(); }},
        {"GetVerifiedCertNotBefore", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertNotBefore(); }},
        {"GetVerifiedCertNotAfter", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertNotAfter(); }},
        {"GetVerifiedCertSerial", {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertSerial(); }},
        {"MakePKCS10", {I, I, S},
         [](P& p, const A& a) -> TokenAnswer { return p.CreatePKCS10(a.text(3), a.number(2), a.number(1)); }},
        {"GetBase64CSR", {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS10(); }},
        {"GetBase64MAC", {}, [](P& p, const A&) -> TokenAnswer { return p.GetMAC(); }},
        {"ImportCert", {S, S}, [](P& p, const A& a) -> TokenAnswer { return p.ImportCert(a.text(1), a.text(2)); }},
        {"IFXSign", {U8, S, S, I},
         [](P& p, const A& a) -> TokenAnswer { return p.IFXSign(a.text(1), a.text(2), a.text(3), a.number(4)); }},
        {"GetIFXSignData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetIFXSignData(); }},
        {"Hash", {W, I}, [](P& p, const A& a) -> TokenAnswer { return p.Hash(a.bytes(1), a.length(1), a.number(2)); }},
        {"HashFile", {F, I},
         [](P& p, const A& a) -> TokenAnswer { return p.Hash(a.bytes(1), a.length(1), a.number(2)); }},
        {"GetHashedData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetHashedData(); }},
        {"SymEncrypt", {SecretS, SecretW},
         [](P& p, const A& a) -> TokenAnswer { return p.SymEncrypt(a.text(1), a.bytes(2), a.length(2)); }},
        {"SymEncrypt2", {SecretS, SecretW, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SymEncrypt2(a.text(1), a.bytes(2), a.length(2), a.text(3)); }},
        {"GetSymEncryptedData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSymEncryptedData(); }},
        {"SymDecrypt", {SecretS, S}, [](P& p, const A& a) -> TokenAnswer { return p.SymDecrypt(a.text(1), a.text(2)); }},
        {"SymDecrypt2", {SecretS, S, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SymDecrypt2(a.text(1), a.text(2), a.text(3)); }},
        {"GetSymDecryptedData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetSymDecryptedData(); }, true},
        {"CertEncrypt", {S, SecretW},
         [](P& p, const A& a) -> TokenAnswer { return p.CertEncrypt(a.text(1), a.bytes(2), a.length(2)); }},
        {"GetCertEncryptedData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCertEncryptedData(); }},
        {"CreatePKCS10", {S, I, I},
         [](P& p, const A& a) -> TokenAnswer { return p.CreatePKCS10(a.text(1), a.number(2), a.number(3)); }},
        {"GetPKCS10", {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS10(); }},
        {"AcceptPKCS7", {S, I}, [](P& p, const A& a) -> TokenAnswer { return p.AcceptPKCS7(a.text(1), a.number(2)); }},
        {"ChangeCardPasswd", {SecretS, SecretS},
         [](P& p, const A& a) -> TokenAnswer { return p.ChangeCardPasswd(a.text(1), a.text(2)); }},
        {"ChangePin", {SecretS, SecretS},
         [](P& p, const A& a) -> TokenAnswer { return p.ChangeCardPasswd(a.text(1), a.text(2)); }},
        {"GetCardSerial", {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardSerial(); }},
        {"GetBasicData", {}, [](P& p, const A&) -> TokenAnswer { return p.GetBasicData(); }},
        {"LoginUI", {}, [](P& p, const A&) -> TokenAnswer { return p.LoginUI(); }},
        {"SelectCertUI", {I}, [](P& p, const A& a) -> TokenAnswer { return p.SelectCertUI(a.number(1)); }},
        {"SelectCertID", {I, S}, [](P& p, const A& a) -> TokenAnswer { return p.SelectCertID(a.number(1), a.text(2)); }},
        {"SelectCertID2", {I, S, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SelectCertID2(a.number(1), a.text(2), a.text(3)); }},
        {"ClearExpiredCert", {}, [](P& p, const A&) -> TokenAnswer { return p.ClearExpiredCert(); }},
    };
}

} // namespace

// The table and its index are never destroyed: the main loop may still
// serve a request while the process exits.
const std::vector<TokenMethod>& tokenMethods() {
    static const auto& table = *new const std::vector<TokenMethod>(makeTable());
    return table;
}

const TokenMethod* findTokenMethod(const std::string& name) {
    static const auto& byName = *new const std::map<std::string, const TokenMethod*>([] {
        std::map<std::string, const TokenMethod*> index;
        for (const TokenMethod& method : tokenMethods())
            index.emplace(method.name, &method);
        return index;
    }());
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}
