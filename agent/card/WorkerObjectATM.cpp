/*
 * Turns every request away with the same -1 reply, whatever it holds.
 */
#include "WorkerObjectATM.h"

WorkerObjectATM::WorkerObjectATM(const std::string& /*token*/, int /*lang*/) : WorkerObject(std::string(), 0) {}

std::string WorkerObjectATM::processRequest(const HttpReqInfo* /*request*/)
{
    return prepareResponseStr(-1, "DLLToken fail");
}
