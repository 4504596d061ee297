// The decrypted PDF document of the token back-end: DecryptPdf checks the
// bank's signed-and-enveloped message, lets the token library open it and
// verifies the bank's signature over what came out; SavePdf, ShowPdf and
// DeletePdf work on the document as BankPdf.h says.
//
// None of these copies the library's error text: GetErrorMsg answers the
// text of the code. The document itself is never logged.
#include <openssl/err.h>

#include "BankPdf.h"
#include "CommonUtility.h"
#include "LibObjectPKCS11.h"

int LibObjectPKCS11::DecryptPdf(const char* base64Message, unsigned long)
{
    // A failed opening leaves no document, so SavePdf cannot pass off the
    // previous one as this one.
    if (!admit(&decryptedPdf))
        return errorCode;
    const std::string text = bankpdf::base64Body(base64Message);
    const bankpdf::CheckedMessage message = bankpdf::checkMessage(text);
    // Nothing of ours stays in OpenSSL's error queue for the library to
    // report as its own.
    ERR_clear_error();
    errorCode = message.code;
    if (errorCode != 0)
        return errorCode;

    // The token opens the very text checked here: its Base64 reader takes
    // neither line breaks nor blanks around the text.
    if (!zela.ZELA_Decrypt_SignAndEnveloped || !zela.ZELA_GetSignAndEnveloped_DecryptData ||
        !zela.ZELA_GetSignAndEnveloped_DecryptDataLen) {
        errorCode = codes::kLibraryMissing;
        return errorCode;
    }
    errorCode = zela.ZELA_Decrypt_SignAndEnveloped(text.c_str());
    if (errorCode != 0)
        return errorCode;

    const unsigned char* content = zela.ZELA_GetSignAndEnveloped_DecryptData();
    const int length = content ? zela.ZELA_GetSignAndEnveloped_DecryptDataLen() : 0;
    errorCode = bankpdf::checkBankSignature(message, content, length);
    ERR_clear_error();
    if (errorCode == 0)
        decryptedPdf = CommonUtility::b64Encode(content, length);
    return errorCode;
}

int LibObjectPKCS11::SavePdf()
{
    if (!admit())
        return errorCode;
    errorCode = bankpdf::saveDocument(decryptedPdf, savedPdfPath);
    return errorCode;
}

int LibObjectPKCS11::ShowPdf()
{
    if (!admit())
        return errorCode;
    errorCode = bankpdf::showDocument(savedPdfPath);
    return errorCode;
}

int LibObjectPKCS11::DeletePdf()
{
    if (!admit())
        return errorCode;
    errorCode = bankpdf::forgetDocument(decryptedPdf, savedPdfPath);
    return errorCode;
}
