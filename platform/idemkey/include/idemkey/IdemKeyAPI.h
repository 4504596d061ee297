#pragma once
/* libIdemKeyAPI: the four calls of the USB key library that the agent makes.
 * A key is named by the text ListDevs gives for it and, once connected, by a
 * handle. Every call answers 0 on success and another value otherwise. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(IDEMKEY_BUILDING)
#define IDEMKEY_API __attribute__((visibility("default")))
#else
#define IDEMKEY_API
#endif

/* The names of the keys plugged in, each ended by a zero byte, one after the
 * other in buffer. In: *length the buffer's size in bytes, *count the most
 * names wanted. Out: the bytes and the names written. */
IDEMKEY_API int64_t ListDevs(char* buffer, uint64_t* length, uint64_t* count);
/* Opens the key of that name; *handle receives its handle. */
IDEMKEY_API int64_t ConnectDev(const char* name, int32_t* handle);
/* 0 once the user has touched the key's metal contact; not 0 before. */
IDEMKEY_API int64_t CheckUserTouch(int32_t handle);
/* Closes the key's handle. */
IDEMKEY_API int64_t DisconnectDev(int32_t handle);

#ifdef __cplusplus
}
#endif
