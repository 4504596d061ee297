#pragma once
// An answer body: the status code, then the result, each closed by "||"
// ("||%d||%@||", or "||%d||%d||" for a number).
#include <string>

inline std::string frameResponse(int code, const std::string& result)
{
    return "||" + std::to_string(code) + "||" + result + "||";
}

inline std::string frameResponse(int code, int value)
{
    return frameResponse(code, std::to_string(value));
}
