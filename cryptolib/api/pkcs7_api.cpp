// Exported PKCS#7 verification, enveloping and opening.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/cert_text.h"
#include "engine/engine_state.h"
#include "engine/pkcs7_msg.h"
#include "export_guard.h"

#include <optional>

namespace {

// Null means no result so far, which callers can tell from an empty result. The pointer is into
// the stored string and ends when that result is replaced.
const char *textOrNull(const std::optional<std::string> &result)
{
    return result ? result->c_str() : nullptr;
}

// The signer's fields as the verified certificate, when they can be read:
// engine code.
int keepSigner(const std::string &signer)
{
    zela::EngineState &state = zela::engine();
    zela::CertFields fields;
    // Parses into a local object, so a certificate that cannot be read leaves the verified fields
    // of an earlier one intact. The attribute record passed along is null until ZELA_SetTokenType
    // creates it.
    const int code = zela::parseCertText(signer.c_str(), fields, state.diz_dsa.get());
    if (code == 0) {
        // The signer's text has to be set before the move, since the whole object is handed over
        // in one step.
        fields.base64 = signer;
        state.verified = std::move(fields);
    }
    return code;
}

} // namespace

extern "C" int ZELA_VerifyPKCS7(const char *base64Message)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        zela::VerifiedMessage verified;
        int code = zela::verifyPkcs7(base64Message, nullptr, false, nullptr, 0, verified);
        if (code == 0) {
            zela::engine().VerifiedContent = zela::base64Text(verified.content.data(), verified.content.size());
            code = keepSigner(verified.signer);
        }
        return zela::api::endCall(code);
    });
}

extern "C" const char *ZELA_GetVerifiedContent(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return textOrNull(zela::engine().VerifiedContent); });
}

extern "C" int ZELA_CertEncrypt(const char *base64Cert, const unsigned char *data, int length)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        std::string message;
        // Built in a local string and moved to the engine only on code 0, so a failure keeps the
        // previous envelope.
        const int code = zela::envelope(base64Cert, data, length, message);
        if (code == 0)
            zela::engine().CertEncryptedData = std::move(message);
        return zela::api::endCall(code);
    });
}

extern "C" const char *ZELA_GetCertEncryptedData(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return textOrNull(zela::engine().CertEncryptedData); });
}

extern "C" int ZELA_Decrypt_SignAndEnveloped(const char *base64Message)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::EngineState &state = zela::engine();
        // Emptied before the work starts, unlike the other results here, so that after a failure
        // the getters give null and 0 and not an older plaintext.
        state.PKCS7DecryptedData.reset();
        state.PKCS7DecryptedDataLen = 0;
        zela::api::beginCall();
        std::vector<unsigned char> plaintext;
        const int code = zela::openSignedAndEnveloped(base64Message, plaintext);
        if (code == 0) {
            // The length is taken before the zero byte is added and before the move empties the
            // vector: a plaintext of 3 bytes is reported as 3 and held in 4.
            state.PKCS7DecryptedDataLen = static_cast<int>(plaintext.size());
            // The extra byte also keeps the vector from being empty, so an empty plaintext yields
            // a valid pointer with length 0.
            plaintext.push_back(0);
            state.PKCS7DecryptedData = std::move(plaintext);
        }
        return zela::api::endCall(code);
    });
}

extern "C" const unsigned char *ZELA_GetSignAndEnveloped_DecryptData(void)
{
    return zela::engineEntry<const unsigned char *>([&]() -> const unsigned char * {
        // The pointer is into the engine's vector, and the next ZELA_Decrypt_SignAndEnveloped call
        // releases it even if that call fails.
        const auto &data = zela::engine().PKCS7DecryptedData;
        return data ? data->data() : nullptr;
    });
}

extern "C" int ZELA_GetSignAndEnveloped_DecryptDataLen(void)
{
    // A length of 0 can mean an empty plaintext or none at all; the data pointer is null only in
    // the second case.
    return zela::engineEntry<int>([&]() -> int { return zela::engine().PKCS7DecryptedDataLen; });
}
