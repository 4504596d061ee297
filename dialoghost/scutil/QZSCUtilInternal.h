// The parts of the presence checks that tests drive directly.
#ifndef DIALOGHOST_SCUTIL_QZSCUTILINTERNAL_H
#define DIALOGHOST_SCUTIL_QZSCUTILINTERNAL_H

#include <functional>
#include <string>

#include "QZSCUtil.h"

namespace qzsc {

// Releases a block of the module's allocator.
struct MemRelease {
    void operator()(void* block) const { QZSCMemFree(block); }
};

// Asks whether one reader holds a card: 0 with present set, or a PC/SC
// error.
using ReaderQuery = std::function<LONG(const char* reader, bool& present)>;

// Walks a reader list (NUL-terminated names ended by an empty one) with the
// filters and the 20-reader cap of the card check; answers its code.
int WalkReaders(const char* list, std::size_t length, const char* prefix, const ReaderQuery& query);

// The token table scan over the device tree at root.
unsigned ScanUsbTable(const std::string& root, const tagUSBInfo* table, int rows, const char* name);

// The built-in token table.
const tagUSBInfo* BuiltInTokens(int& rows);

// The table the token check uses now: the caller's, or the built-in one.
const tagUSBInfo* TokensInUse(int& rows);

} // namespace qzsc

#endif
