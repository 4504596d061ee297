/*
 * Turns the raw texts of one call into typed values, once, in the constructor. Each parameter
 * keeps the same index in the parallel arrays, and its kind decides whether the text, number or
 * byte array is filled. The getters then read those arrays, and the destructor wipes the texts
 * marked secret.
 */
#include "MethodArgs.h"

#include <cstring>

#include "CommonUtility.h"
#include "orvane/Secret.h"
#include "WorkerObject.h"

namespace {

cBytes bytesOf(const std::vector<unsigned char>& data)
{
    return cBytes(data.data(), static_cast<int>(data.size()));
}

} // namespace

MethodArgs::MethodArgs(const WorkerObject& worker, const std::vector<ParamSpec>& specs, RawParams raw, bool readFiles)
    : raw_(std::move(raw)), readFiles_(readFiles)
{
    // Stops at the shorter of the two lists: with two specs, a third value stays in raw_
    // unconverted and not marked secret.
    for (std::size_t i = 0; i < specs.size() && i < raw_.size(); ++i) {
        secret_[i] = specs[i].secret;
        convert(worker, i, specs[i].kind);
    }
}

MethodArgs::~MethodArgs()
{
    for (std::size_t i = 0; i < raw_.size(); ++i) {
        if (!secret_[i])
            continue;
        orvane::wipe(texts_[i]);
        if (raw_[i])
            orvane::wipe(*raw_[i]);
    }
}

void MethodArgs::convert(const WorkerObject& worker, std::size_t i, ParamKind kind)
{
    const std::optional<std::string>& value = raw_[i];
    switch (kind) {
    case ParamKind::Text: texts_[i] = worker.nsstringToStdString(value); break;
    case ParamKind::Utf8: texts_[i] = worker.nsstringToUTF8StdString(value); break;
    case ParamKind::Utf16le:
    case ParamKind::ByEncoding: bytes_[i] = worker.nsstringToUtf16leBytes(value); break;
    case ParamKind::TextBytes: {
        const std::string text = worker.nsstringToStdString(value);
        // The length runs to the first NUL, so "ab", NUL, "cd" gives 2 bytes.
        bytes_[i] =
            cBytes(reinterpret_cast<const unsigned char*>(text.c_str()), static_cast<int>(std::strlen(text.c_str())));
        break;
    }
    case ParamKind::TextAndUtf16le:
        texts_[i] = worker.nsstringToStdString(value);
        bytes_[i] = worker.nsstringToUtf16leBytes(value);
        break;
    case ParamKind::Int: numbers_[i] = worker.nsstringToInt(value); break;
    case ParamKind::Base64:
        if (value)
            bytes_[i] = bytesOf(CommonUtility::b64Decode(*value).value_or(CommonUtility::Bytes()));
        break;
    case ParamKind::File:
        // One failed read sets the flag for the whole call; with readFiles_ off nothing is read
        // and the flag stays false.
        if (readFiles_ && !bytes_[i].loadFromFile(worker.nsstringToStdString(value)))
            fileUnreadable_ = true;
        break;
    }
}
