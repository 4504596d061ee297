/*
 * Answers whether a smart card is in a reader and whether a known USB token is plugged in.
 * DetectCardStatus gets the reader list and lets WalkReaders ask PC/SC about each candidate.
 * DetectUSBStatus picks the token table, built in or set by DetectSetUSBList, and ScanUsbTable
 * looks its rows up in the platform's device tree. Both print their result to stdout as well as
 * returning it.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include <orvane/PcscContext.h>
#include <platform/UsbDevices.h>

#include "QZSCUtil.h"
#include "QZSCUtilInternal.h"

namespace {

// Skipped readers do not count towards this limit.
constexpr int kMaxExaminedReaders = 20;

// Searched for anywhere in a reader's name, not just at its start.
const char* const kVirtualReaders[] = {"AKS VR", "AKS ifdh", "Rainbow Technologies iKeyVirtualReader"};

// A name may stand on several rows, one for each vendor and product pair it can appear with:
// "eToken5110" is looked up as 0x0529/0x0620 and then as 0x0529/0x3002. Repeated rows repeat the
// lookup without changing the answer.
const tagUSBInfo kTokens[] = {
    {"e-gate", 0x08E6, 0x3438},       {"e-gate", 0x08E6, 0x3438},     {"e-gate", 0x0973, 0x0001},
    {"e-gate", 0x0973, 0x0001},       {"iKey2032", 0x04B9, 0x1202},   {"iKey2032", 0x04B9, 0x1202},
    {"iKey2032", 0x04B9, 0x1202},     {"iKey2032", 0x04B9, 0x1202},   {"StarKey", 0x096E, 0xA001},
    {"ACS USB", 0x072F, 0x0001},      {"ACS ACR38U", 0x072F, 0x9000}, {"ACS", 0x072F, 0x90CC},
    {"ACS", 0x072F, 0xB100},          {"ezSign", 0x0B0C, 0x105E},     {"ezSign", 0x0B0C, 0x107E},
    {"iKey2000", 0x04B9, 0x1200},     {"iKey2000", 0x04B9, 0x1200},   {"ZELA e-gate", 0x0973, 0x0001},
    {"ZELA e-gate", 0x0973, 0x0001},  {"ZELA ACR", 0x072F, 0x0001},   {"ZELA ACR", 0x072F, 0x9000},
    {"A-Key", 0x10DE, 0x1880},        {"A-Key", 0x10DE, 0x1880},      {"ACR38T-D1", 0x072F, 0x90CC},
    {"ACR39T-A1", 0x072F, 0xB100},    {"ACR38T-D1", 0x072F, 0x90CC},  {"ACR39T-A1", 0x072F, 0xB100},
    {"ACS CCID USB", 0x072F, 0x90CC}, {"S-Key64", 0x5448, 0x0003},    {"S-KeyAuto", 0x5448, 0x0004},
    {"eToken5110", 0x0529, 0x0620},   {"eToken5110", 0x0529, 0x3002}, {"eToken5200", 0x0529, 0x0600},
    {"eToken5200", 0x0529, 0x3002},   {"K50", 0x08E6, 0x3438},        {"K50", 0x08E6, 0x3438},
    {"K50", 0x08E6, 0x3437},          {"K1100", 0x08E6, 0x3440},
};

// The caller's table, when one was set.
const tagUSBInfo* customTokens = nullptr;
// Has a meaning only while customTokens is not null.
int customTokenRows = 0;

bool isVirtualReader(const char* name)
{
    for (const char* marker : kVirtualReaders)
        if (std::strstr(name, marker))
            return true;
    return false;
}


// The escape sequences switch colour on before the text and reset the terminal after it.
void framed(const char* text)
{
    std::printf("\033[1;33;32m%s\033[0m\n", text);
}

} // namespace

namespace qzsc {

// list holds names that each end in a NUL, with an empty name or length ending the run. The walk
// stops at the first card found. Without any reader left after skipping, the answer is the initial
// QZSC_NO_CARD.
int WalkReaders(const char* list, std::size_t length, const char* prefix, const ReaderQuery& query)
{
    const std::size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    int result = QZSC_NO_CARD;
    int examined = 0;
    const char* end = list + length;
    for (const char* name = list; name < end && *name && result != QZSC_OK;) {
        const std::size_t nameLength = strnlen(name, static_cast<std::size_t>(end - name));
        const char* next = name + nameLength + 1;
        // A null or empty prefix lets every reader through that is not virtual.
        const bool skipped =
            isVirtualReader(name) || (prefixLength > 0 && std::strncmp(name, prefix, prefixLength) != 0);
        if (!skipped) {
            bool present = false;
            // One failed query ends the whole walk; readers further down the list are not asked.
            if (query(name, present) != SCARD_S_SUCCESS)
                return QZSC_STATE_FAILED;
            if (present)
                return QZSC_OK;
            result = QZSC_NO_CARD;
            // Counted after the query, so a card in the twentieth reader is still found. Twenty
            // examined readers without a card give QZSC_TOO_SMALL, even when the list ends there.
            if (++examined == kMaxExaminedReaders)
                return QZSC_TOO_SMALL;
        }
        name = next;
    }
    return result;
}

// A null or empty name selects all rows; otherwise the name must match exactly, case included.
// Rows are tried in table order until one is found: "K50" tries product 0x3438 twice, then 0x3437.
unsigned ScanUsbTable(const std::string& root, const tagUSBInfo* table, int rows, const char* name)
{
    // The tree stands for the device registry: one that cannot be read has
    // not answered.
    if (!platform::usb::canList(root))
        return QZSC_NOT_PRESENT;
    unsigned result = QZSC_NOT_PRESENT;
    const tagUSBInfo* last = nullptr;
    for (int i = 0; table && i < rows; ++i) {
        const tagUSBInfo& row = table[i];
        // The length is bounded by the field, so a name that fills it without a NUL is read
        // correctly.
        const std::size_t rowNameLength = strnlen(row.name, sizeof row.name);
        if (name && *name && std::string(row.name, rowNameLength) != name)
            continue;
        last = &row;
        // Unreadable ends the scan at once with QZSC_NOT_PRESENT and without the framed message,
        // unlike a scan that ran through all rows.
        const platform::usb::Lookup found = platform::usb::findDevice(root, row.idVendor, row.idProduct);
        if (found == platform::usb::Lookup::Unreadable)
            return QZSC_NOT_PRESENT;
        if (found == platform::usb::Lookup::Found) {
            framed("Already-present!!");
            std::printf("Handled!!\n");
            result = QZSC_OK;
            break;
        }
    }
    // last is the final row that name selected. It is null for a null table, no rows or an unknown
    // name; a last row with both ids 0 is treated the same way.
    if (!last || (last->idVendor == 0 && last->idProduct == 0))
        return QZSC_NO_ROW_EXAMINED;
    if (result == QZSC_NOT_PRESENT)
        framed("Not-Yet-present!!");
    return result;
}

const tagUSBInfo* BuiltInTokens(int& rows)
{
    rows = static_cast<int>(sizeof kTokens / sizeof kTokens[0]);
    return kTokens;
}

// The pointer and the row count are chosen together, so a count never goes with the other table.
const tagUSBInfo* TokensInUse(int& rows)
{
    if (!customTokens)
        return BuiltInTokens(rows);
    rows = customTokenRows;
    return customTokens;
}

} // namespace qzsc

int DetectCardStatus(char* prefix)
{
    orvane::PcscContext context;
    if (context.establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS)
        return QZSC_NO_CONTEXT;
    char* listed = nullptr;
    unsigned length = 0;
    int result = static_cast<int>(QZSCListReaders(nullptr, &listed, &length));
    // Takes ownership before the result is looked at, so the list is released on both the success
    // and the failure path.
    std::unique_ptr<char, qzsc::MemRelease> list(listed);
    if (result == QZSC_OK)
        result = qzsc::WalkReaders(list.get(), length, prefix, [&context](const char* reader, bool& present) {
            SCARD_READERSTATE state{};
            state.szReader = reader;
            // With SCARD_STATE_UNAWARE and a timeout of 0 the call reports the reader's current
            // state at once instead of waiting for a change.
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            const LONG status = SCardGetStatusChange(context.get(), 0, &state, 1);
            // Set whatever the status is; WalkReaders looks at it only after a successful query.
            present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            return status;
        });
    std::printf("DetectCardStatus %d\n", result);
    // Flushed so that the line appears at once even when stdout is a pipe or a file.
    std::fflush(stdout);
    return result;
}

// Asks no reader; the answer is fixed at 0.
int DetectCardDisabledStatus()
{
    std::printf("DetectCardDisabledStatus %d\n", 0);
    return 0;
}

// Keeps the pointer, not a copy: the caller's table must stay alive and hold at least rows entries
// for as long as scans may use it. A null table changes nothing, so it does not bring the built-in
// table back.
void DetectSetUSBList(void* table, int rows)
{
    if (!table)
        return;
    customTokens = static_cast<const tagUSBInfo*>(table);
    customTokenRows = rows;
}

// The last parameter is ignored. A null table is not replaced by the built-in one here; only
// DetectUSBStatus makes that choice.
unsigned DetectUSBStatus_Mac(tagUSBInfo* table, int rows, char* name, char*)
{
    return qzsc::ScanUsbTable(platform::usb::deviceRoot(), table, rows, name);
}

int DetectUSBStatus(char* name, char* secondName)
{
    int rows = 0;
    const tagUSBInfo* table = qzsc::TokensInUse(rows);
    // The cast only satisfies the parameter type; ScanUsbTable takes the table as const again and
    // does not write to it.
    const auto result = static_cast<int>(DetectUSBStatus_Mac(const_cast<tagUSBInfo*>(table), rows, name, secondName));
    std::printf("DetectUSBStatus %d\n", result);
    std::fflush(stdout);
    return result;
}

// Ignores both names and looks at no device; the answer is fixed at 0.
int DetectUSBDisabledStatus(char*, char*)
{
    std::printf("DetectUSBDisabledStatus %d\n", 0);
    return 0;
}
