/*
 * Maps each method name a page may call to one row: its gate, its parameter conversions and a
 * small handler that calls the PFX back-end. WorkerObjectCAPI receives findPfxMethod as its
 * lookup, converts the raw parameters by the row's marks, sets the back-end's gate from the row
 * and only then runs the handler. The handlers hold no state and check no gate themselves; they
 * pass converted values on and hand back the answer for framing. The table is built once, on first
 * use, and registerPfxMethodSecrets reads the same rows to set up the log masking.
 */
#include "PfxMethodTable.h"

#include "LibObjectCAPI.h"
#include "TokenTextFunctions.h"

namespace {

using C = LibObjectCAPI;
using A = MethodArgs;
using R = MethodAnswer;

// The row only names the gate. WorkerObjectCAPI::runMethod calls setGate(true) for such a row, so
// the refusal comes from the back-end and not from the handler.
constexpr Gate Gated = Gate::PeerAuthenticated;
// For these rows runMethod switches the back-end's gate off just for the handler and on again
// after it, so a row marked Open answers before the challenge is passed.
constexpr Gate Open = Gate::Open;

// The answer carries decrypted data, a challenge or the outcome of its
// answer: it is logged by its length and never answered to a bare "retry".
constexpr bool SecretAnswer = true;

// Parameter marks.
const ParamSpec T{ParamKind::Text};
// The second member is what makes a parameter secret; registerPfxMethodSecrets finds it there, so
// a new password parameter needs this mark and not T.
const ParamSpec SecretT{ParamKind::Text, true};
// Marks the first parameter of the two IFXSign rows, which their handlers still read with text().
const ParamSpec U{ParamKind::Utf8};
const ParamSpec N{ParamKind::Int};
// Handlers read this kind with bytes() and length(), since UTF-16LE text holds zero bytes: "A" is
// 41 00.
const ParamSpec W{ParamKind::Utf16le};
// A page's plaintext to be encrypted: never logged.
const ParamSpec SecretE{ParamKind::ByEncoding, true};
// Used for a hash that is already computed; the handler takes the bytes and their length, not the
// text.
const ParamSpec B{ParamKind::Base64};
// runMethod lets files be read only when GetAuthenState() is 0. When the file cannot be read, it
// presets the back-end's no-file error and answers an empty text, and the handler does not run.
const ParamSpec F{ParamKind::File};
// Text or UTF-16LE, as the flags of the Hash row say.
const ParamSpec TW{ParamKind::TextAndUtf16le};

// Param1 of "Hash" is the text's own bytes when the flags say so.
constexpr int kHashInputMask = 0x30;
// Compared after masking with 0x30, so both bits count: 0x10 selects the text's own bytes, while
// 0x00, 0x20 and 0x30 all select the UTF-16LE bytes.
constexpr int kHashTextInput = 0x10;

// Accepts the call and answers 0 without touching the back-end. The rows using it declare no
// parameters, so nothing a page sends with them is converted or kept.
R ignored(C&, const A&)
{
    return 0;
}

// Picks between two overloads of the back-end's Hash. The parameter is marked TW, which makes both
// forms available, because the choice depends on the second parameter. HashFile does not come
// through here: its input is always bytes.
R hash(C& c, const A& a)
{
    // Flags 0x12 give 0x12 & 0x30 = 0x10 and take this branch; flags 0x32 give 0x30 and fall
    // through to the bytes. The flags are passed on whole in both cases.
    if ((a.number(2) & kHashInputMask) == kHashTextInput)
        return c.Hash(a.text(1), a.number(2));
    // The length goes along explicitly because a zero byte does not end UTF-16LE data.
    return c.Hash(a.bytes(1), a.length(1), a.number(2));
}

// Param3 is read and not passed: the back-end always gets 1.
R createPkcs10(C& c, const A& a)
{
    // The mark for the third parameter stays in both rows that share this function.
    // CreatePKCS10Pair differs: it passes its third number through.
    return c.CreatePKCS10(a.text(1), a.number(2), 1);
}

// One function for both names of the operation, so the two rows cannot drift apart.
R acceptPkcs7(C& c, const A& a)
{
    return c.AcceptPKCS7(a.text(1));
}

// Parameter numbers in the handlers count from 1 and follow the marks in the braces: a.number(2)
// needs N as the second mark. Changing the order of the marks therefore means changing the numbers
// too. A row that leaves out the last field has an answer that is not treated as secret.
std::vector<PfxMethod> makeTable()
{
    // Some rows are second names for the same operation and must be changed together, such as
    // GetCertSerial and CAPI_CertGetSerialNumber. CAPI_PFXSign keeps marks for two parameters it
    // does not pass, so that its data stays number 3, and it signs with flags 0. GetCertKeyUsage
    // turns its number into text before answering.
    return {
        {"GetDllVersion", Open, {}, [](C& c, const A&) -> R { return c.GetVersion(); }},
        {"GetErrorCode", Open, {}, [](C& c, const A&) -> R { return c.GetErrorCode(); }},
        {"GetCapiErrorCode", Open, {}, [](C& c, const A&) -> R { return c.GetErrorCode(); }},
        {"getErrorCode", Open, {}, [](C& c, const A&) -> R { return c.GetErrorCode(); }},
        {"GetErrorMsg", Open, {}, [](C& c, const A&) -> R { return c.GetErrorMsg(); }},
        {"getErrorMsg", Open, {}, [](C& c, const A&) -> R { return c.GetErrorMsg(); }},
        {"GetOSName", Open, {}, [](C& c, const A&) -> R { return c.GetOSName(); }},
        {"GetMacAddress", Open, {}, [](C& c, const A&) -> R { return c.GetMacAddress(); }},
        {"GetUserHomePath", Open, {}, [](C& c, const A&) -> R { return c.GetUserHomePath(); }},
        {"SetEncoding", Open, {N}, [](C& c, const A& a) -> R { return c.SetEncoding(a.number(1)); }},
        {"RegReadHKCU", Open, {T}, [](C& c, const A& a) -> R { return c.RegReadHKCU(a.text(1)); }},
        {"RegWriteHKCUInt",
         Open,
         {T, N},
         [](C& c, const A& a) -> R { return c.RegWriteHKCUInt(a.text(1), a.number(2)); }},
        {"RegWriteHKCUStr",
         Open,
         {T, T},
         [](C& c, const A& a) -> R { return c.RegWriteHKCUStr(a.text(1), a.text(2)); }},
        {"RegReadHKLM", Open, {T}, [](C& c, const A& a) -> R { return c.RegReadHKLM(a.text(1)); }},
        {"GetServerAuth", Open, {}, [](C& c, const A&) -> R { return c.GetServerAuth(); }, SecretAnswer},
        {"VerifyServerResponse",
         Open,
         {SecretT},
         [](C& c, const A& a) -> R { return c.VerifyServerResponse(a.text(1)); },
         SecretAnswer},
        {"GetAuthenState", Open, {}, [](C& c, const A&) -> R { return c.GetAuthenState(); }},
        {"CreatePKCS10", Gated, {T, N, N}, createPkcs10},
        {"CAPI_CreatePKCS10", Gated, {T, N, N}, createPkcs10},
        {"CreatePKCS10Pair",
         Open,
         {T, N, N},
         [](C& c, const A& a) -> R { return c.CreatePKCS10Pair(a.text(1), a.number(2), a.number(3)); }},
        {"GetCsrForSign", Open, {}, [](C& c, const A&) -> R { return c.GetCsrForSign(); }},
        {"GetCsrForEncrypt", Open, {}, [](C& c, const A&) -> R { return c.GetCsrForEncrypt(); }},
        {"AcceptPKCS7", Gated, {T}, acceptPkcs7},
        {"CAPI_AcceptPKCS7", Gated, {T}, acceptPkcs7},
        {"AcceptPKCS7_2",
         Gated,
         {T, T, SecretT, T, N},
         [](C& c, const A& a) -> R {
             // The first two parameters are read with wholeText and the others with text; the next
             // three PFX rows do the same. Keep that difference when copying a row.
             return c.AcceptPKCS7_2(a.wholeText(1), a.wholeText(2), a.text(3), a.text(4), a.number(5));
         }},
        {"QueryPfxInfo",
         Gated,
         {T, T, SecretT, N, N},
         [](C& c, const A& a) -> R {
             return c.QueryPfxInfo(a.wholeText(1), a.wholeText(2), a.text(3), a.number(4), a.number(5));
         }},
        {"ChangePfxPasswd",
         Gated,
         {T, T, SecretT, SecretT, N},
         [](C& c, const A& a) -> R {
             // Both the third and the fourth parameter carry the secret mark here, so neither
             // appears in the log.
             return c.ChangePfxPasswd(a.wholeText(1), a.wholeText(2), a.text(3), a.text(4), a.number(5));
         }},
        {"ExportMobileFromPfx",
         Gated,
         {T, T, SecretT, N, N},
         [](C& c, const A& a) -> R {
             // Takes the same parameter layout as QueryPfxInfo, but its answer is marked secret as
             // well.
             return c.ExportMobileFromPfx(a.wholeText(1), a.wholeText(2), a.text(3), a.number(4), a.number(5));
         },
         SecretAnswer},
        {"PresetPasswdLengthRange",
         Open,
         {N, N},
         [](C& c, const A& a) -> R { return c.PresetPasswdLengthRange(a.number(1), a.number(2)); }},
        {"Hash", Gated, {TW, N}, hash},
        {"HashFile", Gated, {F, N}, [](C& c, const A& a) -> R { return c.Hash(a.bytes(1), a.length(1), a.number(2)); }},
        {"GetExportedPfxFilePath", Open, {}, [](C& c, const A&) -> R { return c.GetExportedPfxFilePath(); }},
        {"GetExportedPfxFileName", Open, {}, [](C& c, const A&) -> R { return c.GetExportedPfxFileName(); }},
        {"SelectSigner",
         Gated,
         {T, N, N},
         [](C& c, const A& a) -> R { return c.SelectSigner(a.text(1), a.number(2), a.number(3)); }},
        {"SelectSignerEx",
         Gated,
         {T, T, T, SecretT, T, N, N},
         [](C& c, const A& a) -> R {
             // An extra text comes first, so the wholeText pair moves to 2 and 3 and the secret to
             // 4. runMethod calls this same operation itself, with a fixed filter and empty texts,
             // before the XMLCAPI_IFXSign and CAPI_PFXSign rows.
             return c.SelectSignerEx(a.text(1), a.wholeText(2), a.wholeText(3), a.text(4), a.text(5), a.number(6),
                                     a.number(7));
         }},
        {"GetSignerPfxFilePath", Open, {}, [](C& c, const A&) -> R { return c.GetSignerPfxFilePath(); }},
        {"GetSignerPfxFileName", Open, {}, [](C& c, const A&) -> R { return c.GetSignerPfxFileName(); }},
        {"SignPkcs1",
         Gated,
         {W, N},
         [](C& c, const A& a) -> R { return c.SignPkcs1(a.bytes(1), a.length(1), a.number(2)); }},
        {"SignPkcs1Hashed",
         Gated,
         {B, N},
         [](C& c, const A& a) -> R { return c.SignPkcs1Hashed(a.bytes(1), a.length(1), a.number(2)); }},
        {"SignPkcs7",
         Gated,
         {W, N},
         [](C& c, const A& a) -> R { return c.SignPkcs7(a.bytes(1), a.length(1), a.number(2)); }},
        {"DecryptPdf", Gated, {T, N}, [](C& c, const A& a) -> R { return c.DecryptPdf(a.text(1), a.number(2)); }},
        {"SavePdf", Gated, {}, [](C& c, const A&) -> R { return c.SavePdf(); }},
        {"ShowPdf", Gated, {}, [](C& c, const A&) -> R { return c.ShowPdf(); }},
        {"DeletePdf", Gated, {}, [](C& c, const A&) -> R { return c.DeletePdf(); }},
        {"IFXSign",
         Gated,
         {U, T, T, N},
         [](C& c, const A& a) -> R { return c.IFXSign(a.text(1), a.text(2), a.text(3), a.number(4)); }},
        {"GetCertB64", Open, {}, [](C& c, const A&) -> R { return c.GetCertB64(); }},
        {"CAPI_GetRtnCert", Open, {}, [](C& c, const A&) -> R { return c.GetCertB64(); }},
        {"GetCertSubject", Open, {}, [](C& c, const A&) -> R { return pageFormName(c.GetCertSubject()); }},
        {"CAPI_CertGetSubject", Open, {}, [](C& c, const A&) -> R { return pageFormName(c.GetCertSubject()); }},
        {"GetCertSubjectCN", Open, {}, [](C& c, const A&) -> R { return c.GetCertSubjectCN(); }},
        {"GetCertIssuer", Open, {}, [](C& c, const A&) -> R { return pageFormName(c.GetCertIssuer()); }},
        {"CAPI_CertGetIssuer", Open, {}, [](C& c, const A&) -> R { return pageFormName(c.GetCertIssuer()); }},
        {"GetCertSerial", Open, {}, [](C& c, const A&) -> R { return c.GetCertSerial(); }},
        {"CAPI_CertGetSerialNumber", Open, {}, [](C& c, const A&) -> R { return c.GetCertSerial(); }},
        {"GetCertNotBefore", Open, {}, [](C& c, const A&) -> R { return c.GetCertNotBefore(); }},
        {"CAPI_CertGetNotBefore", Open, {}, [](C& c, const A&) -> R { return c.GetCertNotBefore(); }},
        {"GetCertNotAfter", Open, {}, [](C& c, const A&) -> R { return c.GetCertNotAfter(); }},
        {"CAPI_CertGetNotAfter", Open, {}, [](C& c, const A&) -> R { return c.GetCertNotAfter(); }},
        {"GetCertFinger", Open, {}, [](C& c, const A&) -> R { return c.GetCertFinger(); }},
        {"CAPI_CertGetDigest", Open, {}, [](C& c, const A&) -> R { return c.GetCertFinger(); }},
        {"GetCertKeyUsage", Open, {}, [](C& c, const A&) -> R { return std::to_string(c.GetCertKeyUsage()); }},
        // The worker runs the signer choice before these two.
        {"XMLCAPI_IFXSign",
         Gated,
         {U, T, T, N},
         [](C& c, const A& a) -> R { return c.IFXSign(a.text(1), a.text(2), a.text(3), a.number(4)); }},
        {"CAPI_PFXSign",
         Gated,
         {T, T, W},
         [](C& c, const A& a) -> R { return c.SignPkcs7(a.bytes(3), a.length(3), 0); }},
        {"CAPI_SetKeyBits", Open, {}, ignored},
        {"CAPI_SetProviderName", Open, {}, ignored},
        {"CAPI_SetProviderType", Open, {}, ignored},
        {"CAPI_SetKeySpec", Open, {}, ignored},
        {"CAPI_SetGenKeyFlags", Open, {}, ignored},
        {"CAPI_SetHashAlgorithm", Open, {}, ignored},
        {"SymEncrypt",
         Gated,
         {SecretE, SecretT},
         [](C& c, const A& a) -> R { return c.SymEncrypt(a.bytes(1), a.length(1), a.text(2)); }},
        {"SymEncrypt2",
         Gated,
         {SecretT, SecretE, T},
         [](C& c, const A& a) -> R { return c.SymEncrypt2(a.text(1), a.bytes(2), a.length(2), a.text(3)); }},
        {"SymDecrypt",
         Gated,
         {T, SecretT},
         [](C& c, const A& a) -> R { return c.SymDecrypt(a.text(1), a.text(2)); },
         SecretAnswer},
        {"SymDecrypt2",
         Gated,
         {SecretT, T, T},
         [](C& c, const A& a) -> R { return c.SymDecrypt2(a.text(1), a.text(2), a.text(3)); },
         SecretAnswer},
        {"CertEncryptPkcs7",
         Gated,
         {SecretE, T},
         [](C& c, const A& a) -> R { return c.CertEncryptPkcs7(a.bytes(1), a.length(1), a.text(2)); }},
    };
}

} // namespace

// Never destroyed: the main loop may still serve a request while the
// process exits.
const std::vector<PfxMethod>& pfxMethods()
{
    // A local static is initialised once even when several threads arrive together. Only the
    // reference is static, so no destructor runs for the vector at exit, and pointers to its rows
    // stay valid until the process ends.
    static const auto& table = *new const std::vector<PfxMethod>(makeTable());
    return table;
}

// The pointer leads into the shared table, so the caller does not own it and may keep it.
const PfxMethod* findPfxMethod(const std::string& name)
{
    return findMethodRow(pfxMethods(), name);
}

// registerCapiWorker calls this before it registers the worker factory, so the masks are in place
// before the first session exists. New rows are covered through their marks alone.
void registerPfxMethodSecrets()
{
    registerMethodSecrets(pfxMethods());
}

std::string pageFormName(const std::string& name)
{
    // Without this step the leading slash would turn into a separator and the result would start
    // with ", ". An empty name stays empty, and a name without a leading slash keeps its first
    // character.
    const std::string trimmed = (!name.empty() && name[0] == '/') ? name.substr(1) : name;
    // From "C=TW/O=Bank", the one slash left gives "C=TW, O=Bank".
    return ReplaceAll(trimmed, "/", ", ");
}
