// The test build's hook for the Java driver: makes the next guarded native
// method body on the calling thread throw.
#include <jni.h>

#include "orvane/CEntry.h"

namespace {

thread_local orvane::EntryFailure tNextFailure = orvane::EntryFailure::Internal;

} // namespace

extern "C" JNIEXPORT void JNICALL Java_orvane_test_EntryHooks_throwInNextEntry(JNIEnv *, jclass, jint kind)
{
    constexpr orvane::EntryFailure kKinds[] = {orvane::EntryFailure::OutOfMemory, orvane::EntryFailure::BadArgument,
                                               orvane::EntryFailure::Internal};
    tNextFailure = kKinds[kind >= 0 && kind < 3 ? kind : 2];
    orvane::gThrowInNextEntry = &tNextFailure;
}
