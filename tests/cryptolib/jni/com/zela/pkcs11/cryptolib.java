// The Java half of libZELACrypto's native methods, as a Java program
// declares it to use the library.
package com.zela.pkcs11;

public class cryptolib {
    public static native int SetTokenType(int type, String moduleList);
    public static native int GetCardStatus();
    public static native int GetCardType();
    public static native int Login(String pin);
    public static native int Logout();
    public static native int ChangePIN(String oldPin, String newPin);
    public static native int SelectCert(int usage);
    public static native int GetCardCertCount();
    public static native int SignPKCS7(String data);
    public static native int SignPKCS1(String data);
    public static native int VerifyPKCS7(String base64Message);
    public static native int CertEncrypt(String base64Cert, String data);
    public static native int Hash(String data, int algorithm);
    public static native int HashFile(String path, int number);
    public static native int SymEncrypt(String key, String data);
    public static native int SymDecrypt(String key, String base64Data);
    public static native int MakePKCS10(int usage, int keyBits, String commonName);
    public static native int ImportCert(String certificate, String second);
    public static native int GetZELAPKICardInfo();
    public static native int GetErrorCode();

    public static native String GetVersion();
    public static native String GetSelectedCertFinger();
    public static native String GetSelectedCertB64();
    public static native String GetSelectedCertSerial();
    public static native String GetSelectedCertSubject();
    public static native String GetSelectedCertIssuer();
    public static native String GetSelectedCertNotBefore();
    public static native String GetSelectedCertNotAfter();
    public static native String GetSelectedCertCN();
    public static native String GetPKCS7Data();
    public static native String GetPKCS1Data();
    public static native String GetVerifiedContent();
    public static native String GetVerifiedCertB64();
    public static native String GetVerifiedCertSerial();
    public static native String GetVerifiedCertSubject();
    public static native String GetVerifiedCertIssuer();
    public static native String GetVerifiedCertNotBefore();
    public static native String GetVerifiedCertNotAfter();
    public static native String GetGPKICardNo();
    public static native String GetZELACardSN();
    public static native String GetZELACardType();
    public static native String GetBase64CSR();
    public static native String GetBase64MAC();
    public static native String GetErrorMsg();
    public static native String GetHiCertType();
    public static native String GetHiCertTailCitizenID();
    public static native String GetHiCertUniformOrganizationID();
    public static native String GetCardPriSec();
    public static native String GetCertEncryptedData();
    public static native String GetHashedData();
    public static native String GetSymEncryptedData();
    public static native String GetSymDecryptedData();
}
