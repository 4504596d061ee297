#pragma once
// The session worker of the ATM kind. Its creation leaves the base's
// fields unset and makes no back-end, and the server never creates one: an
// "InitDLL" of ATM answers a token that names no worker. It answers any
// call as a session without a worker is answered.
#include <string>

#include "WorkerObject.h"

class WorkerObjectATM : public WorkerObject {
public:
    // init:lang: returns the object as it is: token, language and work type
    // stay unset.
    WorkerObjectATM(const std::string& token, int lang);

    std::string processRequest(const HttpReqInfo* request) override;
    // There is no back-end to release.
    void closeWorker() override {}
};
