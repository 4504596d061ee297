/*
 * Maps each method name a page can call to a row: whether the page must have passed the challenge,
 * how each parameter is read, and the call into LibObjectPKCS11 that yields the answer. The rows
 * hold no results; those stay in the back-end, where a working method answers a code and a
 * separate getter row reads the text it left, as with SignPKCS7 and then GetPKCS7Data. The table
 * is built once, at its first use, and both the lookup and the registration of secrets work on it.
 */
#include "TokenMethodTable.h"

#include "LibObjectPKCS11.h"

namespace {

using P = LibObjectPKCS11;
using A = MethodArgs;

// Whether a page must have passed the peer-authentication challenge.
constexpr Gate Gated = Gate::PeerAuthenticated;
// GetServerAuth and VerifyServerResponse have to stay Open: they are how a page passes the
// challenge, so gating them would demand the very pass they exist to give.
constexpr Gate Open = Gate::Open;

// The answer carries decrypted data, a challenge or the outcome of its
// answer: it is logged by its length and never answered to a bare "retry".
constexpr bool SecretAnswer = true;

// Parameter marks.
const ParamSpec S{ParamKind::Text};
// Marks the challenge response, the PINs and the symmetric keys as secret. The call reads it
// through text(n), just like S.
const ParamSpec SecretS{ParamKind::Text, true};
// For data handled as UTF-16LE bytes, read through bytes(n) and length(n). The length has to go
// along because zero bytes occur inside the data: "AB" is 41 00 42 00, which a search for a
// terminator would cut after one byte.
const ParamSpec W{ParamKind::Utf16le};
// The data to be encrypted by SymEncrypt, SymEncrypt2 and CertEncrypt.
const ParamSpec SecretW{ParamKind::Utf16le, true};
// For the JSON of SignPKCS7ForID, the Base64 text of VerifyPKCS7 and the XML of IFXSign, which the
// calls read through text(n) and not bytes(n).
const ParamSpec U8{ParamKind::Utf8};
// Read through number(n). A number the back-end ignores, such as the second parameter of
// DecryptPdf, still has its mark, so the row keeps the page's parameter positions.
const ParamSpec I{ParamKind::Int};
// Used by SignPkcs1Hashed, whose call takes the digest through bytes(n).
const ParamSpec B64{ParamKind::Base64};
// Used by SignPKCS1ByFile, SignPKCS7ByFile and HashFile. They take bytes(n) and length(n) as the W
// rows do, so each shares its back-end method with the row that is given the data directly.
const ParamSpec F{ParamKind::File};

// A row is name, gate, parameter marks, call and, for three of them, SecretAnswer. Parameters
// count from 1, and the number in text(n), number(n) or bytes(n) must be the position of the mark
// it reads. Nothing in a row ties the two together, so a mark inserted in front means renumbering
// the call. In SymEncrypt2 the marks SecretS, SecretW and S are read as text(1), bytes(2) with
// length(2), and text(3).
std::vector<TokenMethod> makeTable()
{
    // Several names may share one back-end method: ChangePin runs ChangeCardPasswd. MakePKCS10
    // also reorders: 1, 2048 and a name become CreatePKCS10 with the name, 2048 and 1, a signing
    // key. The lambdas state TokenAnswer as return type because the methods give int or
    // std::string and both must come out as one type. They capture nothing, so the back-end is
    // handed in at each call. A row's gate holds for the whole call: ICCardInsertCheck runs
    // SetTokenType and GetCardStatus under its own gate, not under theirs.
    return {
        {"GetDllVersion", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetVersion(); }},
        {"GetErrorCode", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorCode(); }},
        {"getErrorCode", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorCode(); }},
        {"GetErrorMsg", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorMsg(); }},
        {"getErrorMsg", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetErrorMsg(); }},
        {"GetServerAuth", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetServerAuth(); }, SecretAnswer},
        {"VerifyServerResponse",
         Open,
         {SecretS},
         [](P& p, const A& a) -> TokenAnswer { return p.VerifyServerResponse(a.text(1)); },
         SecretAnswer},
        {"GetAuthenState", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetAuthenState(); }},
        {"SetTokenType", Gated, {I}, [](P& p, const A& a) -> TokenAnswer { return p.SetTokenType(a.number(1)); }},
        {"GetCardType", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardType(); }},
        {"GetCardStatus", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardStatus(); }},
        {"Login", Gated, {SecretS, S}, [](P& p, const A& a) -> TokenAnswer { return p.Login(a.text(1), a.text(2)); }},
        {"Logout", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.Logout(); }},
        {"ICCardInsertCheck",
         Gated,
         {I},
         [](P& p, const A& a) -> TokenAnswer { return p.ICCardInsertCheck(a.number(1)); }},
        {"SelectCert", Gated, {I}, [](P& p, const A& a) -> TokenAnswer { return p.SelectCert(a.number(1)); }},
        {"GetSelectedCertB64", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertB64(); }},
        {"GetSelectedCertSubject", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertSubject(); }},
        {"GetSelectedCertIssuer", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertIssuer(); }},
        {"GetSelectedCertSerial", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertSerial(); }},
        {"GetSelectedCertNotBefore",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertNotBefore(); }},
        {"GetSelectedCertNotAfter",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertNotAfter(); }},
        {"GetSelectedCertCN", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetSelectedCertCN(); }},
        {"GetSelectedCertFinger", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCertFinger(); }},
        {"GetCertFinger", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCertFinger(); }},
        {"GetZELAPKICardInfo", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetZELAPKICardInfo(); }},
        {"GetZELACardSN", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetZELACardSN(); }},
        {"GetZELACardType", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetZELACardType(); }},
        {"GetGPKICardNo", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetGPKICardNo(); }},
        {"GetHiCertType", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertType(); }},
        {"GetHiCertTailCitizenID", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertTailCitizenID(); }},
        {"GetHiCertUniformOrganizationID",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetHiCertUniformOrganizationID(); }},
        {"GetHiCertEntityOID",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetHiCertUniformOrganizationID(); }},
        {"GetCardPriSec", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardPriSec(); }},
        {"GetHiCertCaName", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetHiCertCaName(); }},
        {"GetHiCertSubjectTypeDiz",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetHiCertSubjectTypeDiz(); }},
        {"GetHiCertSubjectTypeEng",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetHiCertSubjectTypeEng(); }},
        {"SetEncoding", Open, {I}, [](P& p, const A& a) -> TokenAnswer { return p.SetEncoding(a.number(1)); }},
        {"SignPKCS1", Gated, {W}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS1(a.bytes(1), a.length(1)); }},
        {"SignPKCS1ByFile",
         Gated,
         {F},
         [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS1(a.bytes(1), a.length(1)); }},
        {"GetPKCS1SignData", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS1SignData(); }},
        {"GetPKCS1Data", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS1SignData(); }},
        {"SignPKCS7", Gated, {W}, [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS7(a.bytes(1), a.length(1)); }},
        {"SignPKCS7ByFile",
         Gated,
         {F},
         [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS7(a.bytes(1), a.length(1)); }},
        {"GetPKCS7Data", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS7Data(); }},
        {"SignPkcs1Hashed",
         Gated,
         {B64},
         [](P& p, const A& a) -> TokenAnswer { return p.SignPkcs1Hashed(a.bytes(1), a.length(1)); }},
        {"SignPKCS7ForID",
         Gated,
         {U8},
         [](P& p, const A& a) -> TokenAnswer {
             // The method wants the JSON as unsigned bytes while the parameter comes as char text;
             // the cast changes the pointer type only. The length must be textLength(1), the
             // partner of text(1), and not length(1), which other rows pair with bytes(1).
             return p.SignPKCS7ForID(reinterpret_cast<const unsigned char*>(a.text(1)), a.textLength(1));
         }},
        {"SignPKCS7UTF8",
         Gated,
         {W},
         [](P& p, const A& a) -> TokenAnswer { return p.SignPKCS7(a.bytes(1), a.length(1)); }},
        {"DecryptPdf",
         Gated,
         {S, I},
         [](P& p, const A& a) -> TokenAnswer { return p.DecryptPdf(a.text(1), a.number(2)); }},
        {"SavePdf", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.SavePdf(); }},
        {"ShowPdf", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.ShowPdf(); }},
        {"DeletePdf", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.DeletePdf(); }},
        {"VerifyPKCS7", Gated, {U8}, [](P& p, const A& a) -> TokenAnswer { return p.VerifyPKCS7(a.text(1)); }},
        {"GetVerifiedCertB64", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertB64(); }},
        {"GetVerifiedContent", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedContent(); }},
        {"GetVerifiedCertSubject", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertSubject(); }},
        {"GetVerifiedCertIssuer", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertIssuer(); }},
        {"GetVerifiedCertNotBefore",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertNotBefore(); }},
        {"GetVerifiedCertNotAfter",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertNotAfter(); }},
        {"GetVerifiedCertSerial", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetVerifiedCertSerial(); }},
        {"MakePKCS10",
         Gated,
         {I, I, S},
         [](P& p, const A& a) -> TokenAnswer { return p.CreatePKCS10(a.text(3), a.number(2), a.number(1)); }},
        {"GetBase64CSR", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS10(); }},
        {"GetBase64MAC", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetMAC(); }},
        {"ImportCert",
         Gated,
         {S, S},
         [](P& p, const A& a) -> TokenAnswer { return p.ImportCert(a.text(1), a.text(2)); }},
        {"IFXSign",
         Gated,
         {U8, S, S, I},
         [](P& p, const A& a) -> TokenAnswer { return p.IFXSign(a.text(1), a.text(2), a.text(3), a.number(4)); }},
        {"GetIFXSignData", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetIFXSignData(); }},
        {"Hash",
         Gated,
         {W, I},
         [](P& p, const A& a) -> TokenAnswer { return p.Hash(a.bytes(1), a.length(1), a.number(2)); }},
        {"HashFile",
         Gated,
         {F, I},
         [](P& p, const A& a) -> TokenAnswer { return p.Hash(a.bytes(1), a.length(1), a.number(2)); }},
        {"GetHashedData", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetHashedData(); }},
        {"SymEncrypt",
         Gated,
         {SecretS, SecretW},
         [](P& p, const A& a) -> TokenAnswer { return p.SymEncrypt(a.text(1), a.bytes(2), a.length(2)); }},
        {"SymEncrypt2",
         Gated,
         {SecretS, SecretW, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SymEncrypt2(a.text(1), a.bytes(2), a.length(2), a.text(3)); }},
        {"GetSymEncryptedData", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetSymEncryptedData(); }},
        {"SymDecrypt",
         Gated,
         {SecretS, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SymDecrypt(a.text(1), a.text(2)); }},
        {"SymDecrypt2",
         Gated,
         {SecretS, S, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SymDecrypt2(a.text(1), a.text(2), a.text(3)); }},
        {"GetSymDecryptedData",
         Open,
         {},
         [](P& p, const A&) -> TokenAnswer { return p.GetSymDecryptedData(); },
         SecretAnswer},
        {"CertEncrypt",
         Gated,
         {S, SecretW},
         [](P& p, const A& a) -> TokenAnswer { return p.CertEncrypt(a.text(1), a.bytes(2), a.length(2)); }},
        {"GetCertEncryptedData", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCertEncryptedData(); }},
        {"CreatePKCS10",
         Gated,
         {S, I, I},
         [](P& p, const A& a) -> TokenAnswer { return p.CreatePKCS10(a.text(1), a.number(2), a.number(3)); }},
        {"GetPKCS10", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetPKCS10(); }},
        {"AcceptPKCS7",
         Gated,
         {S, I},
         [](P& p, const A& a) -> TokenAnswer { return p.AcceptPKCS7(a.text(1), a.number(2)); }},
        {"ChangeCardPasswd",
         Gated,
         {SecretS, SecretS},
         [](P& p, const A& a) -> TokenAnswer { return p.ChangeCardPasswd(a.text(1), a.text(2)); }},
        {"ChangePin",
         Gated,
         {SecretS, SecretS},
         [](P& p, const A& a) -> TokenAnswer { return p.ChangeCardPasswd(a.text(1), a.text(2)); }},
        {"GetCardSerial", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetCardSerial(); }},
        {"GetBasicData", Open, {}, [](P& p, const A&) -> TokenAnswer { return p.GetBasicData(); }},
        {"LoginUI", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.LoginUI(); }},
        {"SelectCertUI", Open, {I}, [](P& p, const A& a) -> TokenAnswer { return p.SelectCertUI(a.number(1)); }},
        {"SelectCertID",
         Open,
         {I, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SelectCertID(a.number(1), a.text(2)); }},
        {"SelectCertID2",
         Open,
         {I, S, S},
         [](P& p, const A& a) -> TokenAnswer { return p.SelectCertID2(a.number(1), a.text(2), a.text(3)); }},
        {"ClearExpiredCert", Gated, {}, [](P& p, const A&) -> TokenAnswer { return p.ClearExpiredCert(); }},
    };
}

} // namespace

// The table and its index are never destroyed: the main loop may still
// serve a request while the process exits.
const std::vector<TokenMethod>& tokenMethods()
{
    // The language runs this initialiser once even if first calls coincide. The vector is const
    // and never grows, so addresses of its rows stay valid for the rest of the process.
    static const auto& table = *new const std::vector<TokenMethod>(makeTable());
    return table;
}

void registerTokenMethodSecrets()
{
    // The whole table is passed, so the secret marks in the rows are the single source here: a new
    // secret parameter needs its mark in its row and no entry in this function.
    registerMethodSecrets(tokenMethods());
}

const TokenMethod* findTokenMethod(const std::string& name)
{
    // Searches the same table that registerTokenMethodSecrets hands over, so the two cannot
    // disagree about which methods exist.
    return findMethodRow(tokenMethods(), name);
}
