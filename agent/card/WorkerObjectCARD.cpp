/*
 * Gives each request the same -1 reply and drops both constructor arguments unused.
 */
#include "WorkerObjectCARD.h"

WorkerObjectCARD::WorkerObjectCARD(const std::string& /*token*/, int /*lang*/) : WorkerObject(std::string(), 0) {}

std::string WorkerObjectCARD::processRequest(const HttpReqInfo* /*request*/)
{
    return prepareResponseStr(-1, "DLLToken fail");
}
