// For tests only: puts the log back in its state at process start, so one
// test process can exercise several initialisations.
#ifndef DIALOGHOST_LOG_QZLOGTESTING_H
#define DIALOGHOST_LOG_QZLOGTESTING_H

namespace dialoghost::log {

void resetForTest();

} // namespace dialoghost::log

#endif
