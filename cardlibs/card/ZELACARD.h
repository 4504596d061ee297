/* libZELACARD: the bank card's flat interface. One card connection per
 * process; call from one thread at a time. Functions answer 0 or a card code
 * (8193-8222, 8448, 8450); a missing (null) text or output buffer answers
 * 8216, a null reader name 8194. */
#ifndef ZELACARD_H
#define ZELACARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "2.0.0.1" (8 bytes) and answers out. */
char* qvdGetVersion(char* out);
int qvdConnectCard(const char* reader);
int qvdDisConnectCard(void);
/* On the currently selected file. PINs of more than 16 bytes: 8216. */
int qvdVerifyANPin(const char* pin);
int qvdChangeANPin(const char* oldPin, const char* newPin);
/* out: 80 bytes, the 12-character Base64 text then zero bytes. */
int qvdGenRandom(char* out);
int qvdTermAuth(const char* keyId, const char* b64Cryptogram);
int qvdUnlockANPin(void);
int qvdResetANPin(const char* newPin);
/* out: 40 bytes, the serial then zero bytes (none when it has 40). */
int qvdReadSN(char* out);
/* Deletes the label objects of the currently selected file. */
int qvdClearCard(void);
/* out: 480 bytes, whole reader names each followed by a line feed. */
int qvdGetReaderList(char* out);
/* Deletes the labels of the certificate object named cn (fewer than 64
 * bytes); 8448 when no object carries it. */
int qvdRemoveCert(const char* cn);
/* Readers whose card opens (none stays connected), or -1. */
int qvdCountCardConnected(void);
int qvdConnectFirstCard(void);
int qvdGetCardType(void);

#ifdef __cplusplus
}
#endif

#endif
