// Exported certificate texts: the selected certificate's fields, the parsed
// certificate's fields and the subject directory attributes.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/cert_text.h"
#include "engine/certs.h"
#include "engine/engine_state.h"
#include "export_guard.h"

namespace {

// Answers a reference, so the c_str() pointers handed out below point into the engine's state and
// not into a temporary that is gone on return.
const zela::CertFields &selected()
{
    return zela::engine().selected;
}

// ZELA_ParserCert replaces this record only on success, so after a failed parse the fields still
// describe the earlier certificate.
const zela::CertFields &verified()
{
    return zela::engine().verified;
}

// Attribute pair n (0 to 2) of the last parsed certificate, or null before
// the token type set-up.
const DIZ_DSA_pair *attribute(int n)
{
    // The engine keeps ownership. The null test has to come before the address of field[n] is
    // taken, and callers pass only the constants 0 to 2.
    const DIZ_DSA_st *diz = zela::engine().diz_dsa.get();
    return diz != nullptr ? &diz->field[n] : nullptr;
}

const char *attributeType(int n)
{
    const DIZ_DSA_pair *pair = attribute(n);
    return pair != nullptr ? pair->type : "";
}

// Hands out the pair's own text, not a copy; without a pair a literal stands in for null.
const char *attributeValue(int n)
{
    const DIZ_DSA_pair *pair = attribute(n);
    return pair != nullptr ? pair->value : "";
}

// The certificate type's table row, or null.
const zela::HiCertRow *certTypeRow()
{
    // The value of the first attribute pair is the lookup key, so the row follows the last parsed
    // certificate, not the selected one.
    return zela::hiCertRow(attributeValue(0));
}

} // namespace

// The getters skip beginCall and endCall, so reading a field leaves the code and message of the
// last operation in place. The text belongs to the engine: a caller must not free it, and should
// copy it before the selection changes.
extern "C" const char *ZELA_GetSelectedCertB64(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().base64.c_str(); });
}

extern "C" const char *ZELA_GetSelectedCertSerial(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().serial.c_str(); });
}

extern "C" const char *ZELA_GetSelectedCertSubject(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().subject.c_str(); });
}

extern "C" const char *ZELA_GetSelectedCertIssuer(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().issuer.c_str(); });
}

extern "C" const char *ZELA_GetSelectedCertNotBefore(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().notBefore.c_str(); });
}

extern "C" const char *ZELA_GetSelectedCertNotAfter(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().notAfter.c_str(); });
}

extern "C" const char *ZELA_GetSelectedCertCN(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return selected().commonName.c_str(); });
}

// Reads a string of its own in the engine, outside both certificate records; nothing is computed
// here.
extern "C" const char *ZELA_GetCertFinger(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return zela::engine().retCertFinger.c_str(); });
}

// Parses into a local record first and publishes it only on code 0, so the verified getters do not
// see a half-filled certificate.
extern "C" int ZELA_ParserCert(const char *base64Cert)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        zela::EngineState &state = zela::engine();
        zela::CertFields f;
        // The raw pointer passes no ownership and is null before the token type set-up. Unlike f
        // it is the shared object itself, so the check below does not hold back what is written
        // there.
        const int code = zela::parseCertText(base64Cert, f, state.diz_dsa.get());
        if (code == 0) {
            // The record keeps the caller's text as it was given, not a re-encoded form.
            f.base64 = base64Cert;
            // Replaces all fields at once. Pointers obtained earlier from the verified getters
            // must not be used after this.
            state.verified = std::move(f);
        }
        // Reached on success and failure alike, so the API code and message match the returned
        // value in both cases.
        return zela::api::endCall(code);
    });
}

// These getters read the record set by the last successful ZELA_ParserCert; their pointers hold
// until the next one.
extern "C" const char *ZELA_GetVerifiedCertB64(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return verified().base64.c_str(); });
}

extern "C" const char *ZELA_GetVerifiedCertSerial(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return verified().serial.c_str(); });
}

extern "C" const char *ZELA_GetVerifiedCertSubject(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return verified().subject.c_str(); });
}

extern "C" const char *ZELA_GetVerifiedCertIssuer(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return verified().issuer.c_str(); });
}

extern "C" const char *ZELA_GetVerifiedCertNotBefore(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return verified().notBefore.c_str(); });
}

extern "C" const char *ZELA_GetVerifiedCertNotAfter(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return verified().notAfter.c_str(); });
}

// The exported names count from 1 and the pairs from 0: Field1 is pair 0, Field3 is pair 2.
extern "C" const char *ZELA_GetCHTSDAField1Type(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeType(0); });
}

extern "C" const char *ZELA_GetCHTSDAField2Type(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeType(1); });
}

extern "C" const char *ZELA_GetCHTSDAField3Type(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeType(2); });
}

extern "C" const char *ZELA_GetCHTSDAField1Value(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(0); });
}

extern "C" const char *ZELA_GetCHTSDAField2Value(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(1); });
}

extern "C" const char *ZELA_GetCHTSDAField3Value(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(2); });
}

// The same text as ZELA_GetCHTSDAField1Value, and the key by which the three table lookups below
// find their row.
extern "C" const char *ZELA_GetHiCertType(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(0); });
}

// Pair 1 is read under three names: here, in ZELA_GetCardPriSec and in ZELA_GetCHTSDAField2Value.
// Which meaning applies is not checked, so the caller has to know the certificate type.
extern "C" const char *ZELA_GetHiCertTailCitizenID(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(1); });
}

extern "C" const char *ZELA_GetCardPriSec(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(1); });
}

// The same text as ZELA_GetCHTSDAField3Value.
extern "C" const char *ZELA_GetHiCertUniformOrganizationID(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return attributeValue(2); });
}

// Looks the row up afresh on each call, so the answer changes with the next parsed certificate. A
// type without a row gives a literal instead of null.
extern "C" const char *ZELA_GetHiCertCaName(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * {
        const zela::HiCertRow *row = certTypeRow();
        return row != nullptr ? row->caName : "";
    });
}

extern "C" const char *ZELA_GetHiCertSubjectTypeDiz(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * {
        const zela::HiCertRow *row = certTypeRow();
        return row != nullptr ? row->subjectTypeDiz : "";
    });
}

// Uses the same row as ZELA_GetHiCertSubjectTypeDiz, so both texts describe one type as long as no
// parse happens between the calls.
extern "C" const char *ZELA_GetHiCertSubjectTypeEng(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * {
        const zela::HiCertRow *row = certTypeRow();
        return row != nullptr ? row->subjectTypeEng : "";
    });
}
