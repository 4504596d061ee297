// A stand-in bank card library that exports every qvd name but
// qvdGenRandom, each answering a number of its own, for the back-end's
// binding test.
#include <cstring>

extern "C" {
__attribute__((visibility("default"))) char* qvdGetVersion(char* out)
{
    std::strcpy(out, "9.9.9.9");
    return out;
}
__attribute__((visibility("default"))) int qvdConnectCard(const char*)
{
    return 101;
}
__attribute__((visibility("default"))) int qvdDisConnectCard()
{
    return 102;
}
__attribute__((visibility("default"))) int qvdVerifyANPin(const char*)
{
    return 103;
}
__attribute__((visibility("default"))) int qvdChangeANPin(const char*, const char*)
{
    return 104;
}
__attribute__((visibility("default"))) int qvdTermAuth(const char*, const char*)
{
    return 106;
}
__attribute__((visibility("default"))) int qvdUnlockANPin()
{
    return 107;
}
__attribute__((visibility("default"))) int qvdResetANPin(const char*)
{
    return 108;
}
__attribute__((visibility("default"))) int qvdReadSN(char* out)
{
    std::memset(out, 'S', 40); // a serial of 40 characters has no zero byte
    return 0;
}
__attribute__((visibility("default"))) int qvdClearCard()
{
    return 110;
}
__attribute__((visibility("default"))) int qvdGetReaderList(char* out)
{
    std::strcpy(out, "R1\nR2\n");
    return 111;
}
__attribute__((visibility("default"))) int qvdRemoveCert(const char*)
{
    return 112;
}
__attribute__((visibility("default"))) int qvdCountCardConnected()
{
    return 113;
}
__attribute__((visibility("default"))) int qvdConnectFirstCard()
{
    return 114;
}
__attribute__((visibility("default"))) int qvdGetCardType()
{
    return 115;
}
}
