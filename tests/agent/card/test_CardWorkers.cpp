// The ATM and CARD workers: made without a back-end, answering as a session
// without a worker.
#include <gtest/gtest.h>

#include <memory>

#include "WorkerObjectATM.h"
#include "WorkerObjectCARD.h"

namespace {

TEST(CardWorkers, MadeWithoutBaseOrBackEnd)
{
    const std::unique_ptr<WorkerObject> workers[] = {std::make_unique<WorkerObjectATM>("T-ATM", 2),
                                                     std::make_unique<WorkerObjectCARD>("T-CARD", 2)};
    for (const auto& worker : workers) {
        EXPECT_EQ(worker->getTokenId(), "");
        EXPECT_EQ(worker->getWorkType(), 0);
        EXPECT_EQ(worker->processRequest(nullptr), "||-1||DLLToken fail||");
        worker->closeWorker();
    }
}

} // namespace
