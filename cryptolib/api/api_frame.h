// The API layer's own error pair and the frame every exported operation
// follows: code 0, one engine operation, its code and message kept.
#ifndef ORVANE_ZELA_API_FRAME_H
#define ORVANE_ZELA_API_FRAME_H

#include <cstddef>

namespace zela::api {

constexpr std::size_t kErrorMsgRoom = 1024;

// Step 1: the API code becomes 0 (and, for login and PIN change, the
// message empty).
void beginCall();
void beginCallWithEmptyMessage();
// Steps 3 to 5: the engine's result becomes the API code and the engine's
// message (cut to 1023 characters) the API message. Returns code.
int endCall(int code);

// Direct access for the operations outside the frame.
void setCode(int code);
int code();
char *message();
// Copies the engine's message into the API message.
void copyEngineMessage();

} // namespace zela::api

#endif
