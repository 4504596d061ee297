/*
 * Answers whether a card is in the chosen reader, using one process-wide PC/SC context and reader
 * name. initcard and setReader may come in either order, but both must precede
 * ZELA_ICCardInsertCheck; releaseCardCheck ends the series. Each entry takes the same mutex, so a
 * release waits for a running check.
 */
#include "ICCardCheck.h"

#include <PCSC/winscard.h>

#include <mutex>
#include <string>

#include <orvane/CEntry.h>
#include <orvane/PcscContext.h>

namespace {

struct CheckState {
    std::mutex mutex;
    orvane::PcscContext hSC;
    std::string m_szReadertmp2;
};

CheckState& checkState()
{
    static CheckState state;
    return state;
}

int failureCode(orvane::EntryFailure)
{
    return static_cast<int>(SCARD_F_INTERNAL_ERROR);
}

} // namespace

extern "C" int initcard()
{
    return orvane::guardedEntry(
        [] {
            CheckState& state = checkState();
            std::lock_guard lock(state.mutex);
            return static_cast<int>(state.hSC.establish(SCARD_SCOPE_SYSTEM));
        },
        failureCode);
}

extern "C" void setReader(const char* reader)
{
    orvane::guardedEntry(
        [reader] {
            CheckState& state = checkState();
            std::lock_guard lock(state.mutex);
            state.m_szReadertmp2 = reader ? reader : "";
        },
        [](orvane::EntryFailure) {});
}

extern "C" const char* getReader()
{
    return orvane::guardedEntry(
        []() -> const char* {
            CheckState& state = checkState();
            std::lock_guard lock(state.mutex);
            // Points into the kept string itself, so it holds only until setReader next changes
            // it.
            return state.m_szReadertmp2.c_str();
        },
        [](orvane::EntryFailure) { return ""; });
}

extern "C" int ZELA_ICCardInsertCheck()
{
    return orvane::guardedEntry(
        [] {
            CheckState& state = checkState();
            std::lock_guard lock(state.mutex);
            if (!state.hSC.held())
                return static_cast<int>(SCARD_E_INVALID_HANDLE);
            SCARD_READERSTATE record{};
            record.szReader = state.m_szReadertmp2.c_str();
            // UNAWARE makes PC/SC report the present state at once instead of waiting for a
            // change, so the 1000 ms is only an upper limit.
            record.dwCurrentState = SCARD_STATE_UNAWARE;
            const LONG rv = SCardGetStatusChange(state.hSC.get(), 1000, &record, 1);
            if (rv != SCARD_S_SUCCESS)
                return static_cast<int>(rv);
            // PC/SC error codes are far from 2 and 3, so callers can tell the two answers from a
            // failure.
            return (record.dwEventState & SCARD_STATE_PRESENT) ? 3 : 2;
        },
        failureCode);
}

namespace zelaatm {

void releaseCardCheck()
{
    CheckState& state = checkState();
    std::lock_guard lock(state.mutex);
    state.hSC.release();
}

} // namespace zelaatm
