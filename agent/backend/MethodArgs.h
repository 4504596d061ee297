#pragma once
// The parameters "Param1" to "Param9" of one method call, converted the way
// the method's row in its table marks them. The copies of parameters marked
// secret (PINs, keys) are wiped when the call is done.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cBytes.h"

class WorkerObject;

enum class ParamKind {
    Text,    // the text as a NUL-terminated byte string (absent: empty)
    Utf8,    // the text's UTF-8 bytes (absent: empty)
    Utf16le, // UTF-16 little-endian bytes without byte-order mark
    Int,     // the decimal value (absent or no digits: 0)
    Base64,  // standard Base64 decoded (absent or invalid: no bytes)
    File,    // the contents of the file the text names
    // The Text bytes up to the first NUL as a byte parameter.
    TextBytes,
    // Both the Text form and the UTF-16LE bytes, for a method that picks one
    // by another parameter.
    TextAndUtf16le,
    // TextBytes or Utf16le as the back-end's encoding says; the worker picks
    // one before conversion (left as it is: Utf16le).
    ByEncoding,
};

struct ParamSpec {
    ParamKind kind;
    // Carries a PIN, a password or a key: masked in the log, wiped after use.
    bool secret = false;
};

class MethodArgs {
public:
    static constexpr int kCount = 9;
    using RawParams = std::array<std::optional<std::string>, kCount>;

    // Converts raw[i] as specs[i] marks it (specs[0] is "Param1"). Files are
    // read only when readFiles is set; otherwise they give no bytes.
    MethodArgs(const WorkerObject& worker, const std::vector<ParamSpec>& specs, RawParams raw, bool readFiles);
    ~MethodArgs();
    MethodArgs(const MethodArgs&) = delete;
    MethodArgs& operator=(const MethodArgs&) = delete;

    // Parameters are numbered from 1, like "Param1".
    const char* text(int n) const { return texts_.at(slot(n)).c_str(); }
    // The whole text, NUL bytes included, for a callee that must refuse
    // rather than cut it at the first one.
    const std::string& wholeText(int n) const { return texts_.at(slot(n)); }
    // The byte length of a text parameter (Text or Utf8).
    int textLength(int n) const { return static_cast<int>(texts_.at(slot(n)).size()); }
    int number(int n) const { return numbers_.at(slot(n)); }
    const unsigned char* bytes(int n) const { return bytes_.at(slot(n)).bytesAddr(); }
    int length(int n) const { return bytes_.at(slot(n)).bytesLength(); }
    // A file parameter named a file that could not be read.
    bool fileUnreadable() const { return fileUnreadable_; }

private:
    static std::size_t slot(int n) { return static_cast<std::size_t>(n - 1); }
    void convert(const WorkerObject& worker, std::size_t i, ParamKind kind);

    RawParams raw_;
    std::array<bool, kCount> secret_{};
    std::array<std::string, kCount> texts_;
    std::array<int, kCount> numbers_{};
    std::array<cBytes, kCount> bytes_;
    bool readFiles_;
    bool fileUnreadable_ = false;
};
