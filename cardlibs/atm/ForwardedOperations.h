/*
 * Keeps one table of calls from which the preprocessor writes both the declarations and the bodies
 * of two forwarding classes. The table produces nothing until a macro is passed in as X: a class
 * header passes ZELAATM_DECLARE_OPERATION, and the matching source file passes its own
 * ZELAATM_FORWARD and undefines it afterwards. A new row therefore reaches both classes at once
 * and compiles only if CZELAATMCtrl has a method of that name that accepts the arguments. It does
 * not become a service of ZELAATMProxy::fnProxy, which selects from a list of its own.
 */
#pragma once
// The card operations that the framework class (CZELAATMCtrlWrapper) and the
// card service proxy (ZELAATMProxy) both pass on to their controller
// unchanged, listed once as X(result, name, parameters, arguments). Each class
// declares them with ZELAATM_DECLARE_OPERATION and defines them as calls of
// its controller; the names stay the class's own members. The proxy spells
// the PIN reset "ResetANPin" and the class "ResetANPIN", so each declares
// that one itself.
#include <string>

// The parentheses round parameters and arguments keep their commas from splitting a row into more
// than four macro arguments, so a result type with a bare comma, such as a two-parameter template,
// could not be used. Names in the argument list must repeat those in the parameter list. In
// CZELAATMCtrlWrapper.cpp the TermAuth row becomes a member with the parameters keyId and
// pB64Cryptogram whose body is return atmUtil->TermAuth(keyId, pB64Cryptogram). Every line but the
// last ends in a backslash, and notes between rows need the block form, since a line comment would
// swallow the rows joined after it.
#define ZELAATM_FORWARDED_OPERATIONS(X)                                                                      \
    X(int, ClearCard, (), ())                                                                                \
    X(int, GetCardType, (), ())                                                                              \
    X(std::string, GetRand, (), ())                                                                          \
    X(std::string, GetCardNo, (), ())                                                                        \
    X(std::string, GetTAC, (), ())                                                                           \
    X(std::string, Get1001, (), ())                                                                          \
    X(std::string, GetSN, (), ())                                                                            \
    X(std::string, GetErrorMsg, (), ())                                                                      \
    X(std::string, GetAtmDllVersion, (), ())                                                                 \
    X(int, ConnectCard, (), ())                                                                              \
    X(int, DisConnectCard, (), ())                                                                           \
    X(int, UnlockANPin, (), ())                                                                              \
    X(int, TermAuth, (const std::string& keyId, const std::string& pB64Cryptogram), (keyId, pB64Cryptogram)) \
    X(int, GenRandom, (), ())                                                                                \
    /* An empty PIN: the PIN window asks for it (main thread). */                                            \
    X(int, VerifyPin, (const std::string& pin), (pin))                                                       \
    X(int, VerifyANPin, (const std::string& pin), (pin))                                                     \
    X(int, Read1001, (), ())                                                                                 \
    X(int, ReadSN, (), ())                                                                                   \
    X(int, ReadCardNo, (), ())                                                                               \
    X(int, GenerateTAC, (const std::string& data), (data))                                                   \
    X(int, GetServerAuth, (), ())                                                                            \
    X(std::string, GetServerCode, (), ())                                                                    \
    X(int, VerifyServerResponse, (const std::string& answer), (answer))                                      \
    X(int, TWNCH1, (const std::string& idno, const std::string& dateTime), (idno, dateTime))                 \
    X(int, TWNCH2, (const std::string& idno, const std::string& dateTime), (idno, dateTime))                 \
    X(int, TWNCH3,                                                                                           \
      (const std::string& money, const std::string& dateTime, const std::string& inAccount,                  \
       const std::string& outAccount),                                                                       \
      (money, dateTime, inAccount, outAccount))                                                              \
    X(int, FISC1,                                                                                            \
      (const std::string& clientCheckCode, const std::string& dateTime, const std::string& phoneNo,          \
       const std::string& ID),                                                                               \
      (clientCheckCode, dateTime, phoneNo, ID))                                                              \
    X(int, doKiln1, (const std::string& pin, const std::string& dateTime), (pin, dateTime))

// Rows are not separated by semicolons, so X must end its own expansion: this one adds the
// semicolon a declaration needs, the defining macros a function body. The arguments column is
// ignored here.
#define ZELAATM_DECLARE_OPERATION(result, name, parameters, arguments) result name parameters;
