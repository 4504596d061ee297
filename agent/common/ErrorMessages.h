#pragma once
// The agent's error texts: English (437), simplified Chinese
// (936) and traditional Chinese (any other language number), UTF-8.
//
// Each table copies its answer into a 200-byte buffer of its own and returns
// it; the text stays valid until the next call of the same table on the same
// thread (each thread has its own buffers, so concurrent callers never see
// each other's texts).

// 437 selects getErrorMessage437, 936 getErrorMessage936, every other value
// getErrorMessage950.
const char* getErrorMessage(int lang, int code);

// "Success" for 0, "Undefined " (trailing blank) for an unknown code.
const char* getErrorMessage437(int code);
// "成功" for 0, "未定义" for an unknown code.
const char* getErrorMessage936(int code);
// "成功" for 0, "未定義" for an unknown code.
const char* getErrorMessage950(int code);
