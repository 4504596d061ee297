// A small flat layer over PC/SC for dialoghost: memory, hex text, the reader
// list, a card connection kept in a status record, command exchanges, a few
// GPKI card commands, and the card and token presence checks of the device
// detection dialog. Every function answers 0 or a code (see QZSCCode).
#ifndef DIALOGHOST_SCUTIL_QZSCUTIL_H
#define DIALOGHOST_SCUTIL_QZSCUTIL_H

#include <cstddef>
#include <cstdint>

#include <PCSC/winscard.h>

#include "DialogHostCodes.h"

// One card connection. The 32-bit fields reach pcsc-lite through DWORD
// temporaries, since DWORD is 64-bit here.
struct _scinfo {
    uint32_t activeProtocol;
    unsigned char atr[33];
    uint32_t atrLength;
    char readerName[256];
    uint32_t readerNameLength;
    uint32_t cardState;
    SCARDCONTEXT context;
    SCARDHANDLE card;
    void* owned;
    const SCARD_IO_REQUEST* pci;
};

void* QZSCMemMalloc(size_t size);
void* QZSCMemRealloc(void* block, size_t size);
void QZSCMemFree(void* block);

unsigned bin_to_hex(const unsigned char* bytes, unsigned count, char* out, int capacity, char separator);
// length: the output's capacity on entry, the bytes written on return.
unsigned hex_to_bin(const char* text, char* out, unsigned long* length);

void QZSCStatusInit(_scinfo* record);
void QZSCStatusRelease(_scinfo* record);

// A new buffer (release with QZSCMemFree) with the reader names, each
// NUL-terminated, ended by an empty name; its length in bytes.
unsigned QZSCListReaders(const char* groups, char** list, unsigned* length);
unsigned QZSCScanCardInReader(const char* reader, int exclusive, _scinfo** record);

// response: a new buffer (release with QZSCMemFree) with the data only, on 0
// with data. length: the buffer to ask for on entry (0: status word only),
// the data's length on return.
unsigned sendAPDU(_scinfo* record, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                  const unsigned char* data, unsigned char lc, unsigned char** response, uint64_t* length);
// Copies the data (at most 254 bytes) into response; the status word always.
unsigned sendAPDU2(_scinfo* record, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                   const unsigned char* data, unsigned char lc, unsigned char* response, uint64_t* length,
                   int* statusWord);
// length: the response buffer's capacity on entry, the data's length on
// return (the status word stays after the data).
unsigned sendRawAPDU(_scinfo* record, const unsigned char* command, uint64_t commandLength, unsigned char* response,
                     uint32_t* length, int* statusWord);
// Command i starts at byte 256 * i of commands.
unsigned sendRawAPDUs(_scinfo* record, uint64_t count, const unsigned char* commands, const uint64_t* lengths,
                      unsigned char* response, uint32_t* length, int* statusWord);

unsigned QZSC_XGPKISelectFile(_scinfo* record, void* fileId, int length, int unused);
// out: at least 128 bytes; receives the 16 data bytes and the status word.
unsigned QZSC_XReadSerial(_scinfo* record, unsigned char* out);
unsigned QZSC_GPKIGetCardNumber(char* reader, char* out);

// One row of a USB token table.
struct tagUSBInfo {
    char name[256];
    int idVendor;
    int idProduct;
};

int DetectCardStatus(char* prefix);
int DetectCardDisabledStatus();
// Makes a caller's table (kept, not copied) the one the token checks use; a
// null table changes nothing.
void DetectSetUSBList(void* table, int rows);
int DetectUSBStatus(char* name, char* secondName);
unsigned DetectUSBStatus_Mac(tagUSBInfo* table, int rows, char* name, char* secondName);
int DetectUSBDisabledStatus(char* name, char* secondName);

#endif
