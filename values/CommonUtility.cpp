/*
 * Backs the agent's text, regex, JSON, encoding and file helpers with ICU, nlohmann JSON and POSIX
 * calls. Saving runs in a fixed order: saveFile normalises the path, creates the parent folder,
 * then hands over to replaceFile, which fills a temporary file and renames it over the target.
 * removeFiles selects names through regexMath and deletes each through removeFile. What outlives a
 * call is a per-thread cache of compiled patterns, another of date formats, and an atomic counter
 * that keeps temporary names apart.
 */
#include "CommonUtility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <orvane/Base64Alphabet.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "WriteAll.h"
#include "platform/Paths.h"
#include "orvane/Hex.h"
#include "orvane/Random.h"
#include "orvane/RegularFile.h"

namespace {

namespace fs = std::filesystem;

icu::UnicodeString fromUtf8(const std::string& text)
{
    // The explicit length carries embedded NULs over. ICU turns malformed bytes into U+FFFD, so
    // bad UTF-8 does not fail here.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A fixed list instead of std::isspace, whose answer depends on the process locale.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks the whole tree before dump(), which would not refuse these values: it writes NaN and
// infinity as null, for instance. Invalid UTF-8 is not looked for here; toJsonStr catches what
// dump() throws for it.
bool hasJsonForm(const nlohmann::json& value)
{
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object:
    case Type::array:
        for (const auto& item : value) {
            if (!hasJsonForm(item))
                return false;
        }
        return true;
    case Type::number_float: return std::isfinite(value.get<double>());
    case Type::binary:
    case Type::discarded: return false;
    default: return true;
    }
}

// A new, exclusive file beside target, for the data before it is renamed.
int createTemporary(const std::string& target, std::string& tmpPath)
{
    // Shared by all threads, hence atomic: two threads saving the same target at once get
    // different numbers.
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    // Keeps the trailing slash, so "/a/b.txt" gives "/a/" and a temporary named
    // "/a/.b.txt.tmp.<pid>.<count>.<random>". It must lie in the target's folder because rename
    // cannot cross file systems. Without a slash the folder is empty and the name is relative to
    // the working directory.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Keep the name within NAME_MAX whatever the target's name.
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 180);
    // Each attempt draws a new count and random number, so a name already taken is not tried
    // again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u.%08x", static_cast<long>(::getpid()), counter.fetch_add(1),
                      static_cast<unsigned>(orvane::randomBelow(UINT32_MAX)));
        tmpPath = folder + "." + base + suffix;
        // O_EXCL makes open fail on an existing name, a symbolic link included, so no other file
        // is ever written through. The umask reduces 0666, which gives a new target its final
        // mode.
        const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name collision is worth another attempt; other errors, such as a missing folder,
        // go back to the caller as a negative descriptor.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}


// The patterns of regexReplace compiled once per thread (a compiled pattern
// may be shared, its matchers may not): the request path replaces with the
// same pattern on every request. The callers' patterns are few and fixed; a
// caller with many would only refill the cache.
const icu::RegexPattern* dotAllPattern(const std::string& pattern)
{
    constexpr std::size_t kMostPatterns = 16;
    thread_local std::map<std::string, std::unique_ptr<icu::RegexPattern>> compiled;
    const auto found = compiled.find(pattern);
    if (found != compiled.end())
        return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(fromUtf8(pattern), UREGEX_DOTALL, status));
    // A refused pattern is not cached, so it is compiled again on the next call.
    if (U_FAILURE(status) || !made)
        return nullptr;
    // Clearing frees every pattern this thread was given earlier. A returned pointer is therefore
    // good only until the thread's next call here and must not be stored.
    if (compiled.size() >= kMostPatterns)
        compiled.clear();
    return compiled.emplace(pattern, std::move(made)).first->second.get();
}

} // namespace

namespace {

// A date format for the pattern in the user's locale, with the Gregorian
// calendar and ASCII digits (the texts end up in file names and logs); null
// when ICU refuses the pattern or the locale.
std::unique_ptr<icu::SimpleDateFormat> makeDateFormat(const std::string& pattern, const icu::Locale& userLocale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = userLocale;
    // Keywords override what the locale would choose itself; a locale with its own digits or
    // calendar still keeps its month and day names.
    locale.setKeywordValue("numbers", "latn", status);
    locale.setKeywordValue("calendar", "gregorian", status);
    if (U_FAILURE(status))
        return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(fromUtf8(pattern), locale, status);
    return U_SUCCESS(status) ? std::move(format) : nullptr;
}

} // namespace

std::string CommonUtility::getCurrentTime(const std::string& pattern)
{
    // Every log line asks for the time: the formats are made once per thread
    // (a format is not safe to share between threads) for each pattern and
    // locale.
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> formats;
    const icu::Locale& userLocale = icu::Locale::getDefault();
    // try_emplace adds a null entry for a new key. If makeDateFormat then fails, the null stays,
    // and later calls with that pattern and locale return "" without asking ICU again.
    auto [entry, added] = formats.try_emplace({pattern, userLocale.getName()});
    if (added)
        entry->second = makeDateFormat(pattern, userLocale);
    if (!entry->second)
        return std::string();
    // The zone as it is now, not as it was when the format was made.
    entry->second->adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString out;
    entry->second->format(icu::Calendar::getNow(), out);
    return toUtf8(out);
}

bool CommonUtility::regexMath(const std::string& text, const std::string& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    // Needs a name of its own: the matcher refers to this string and does not copy it, so a
    // temporary would be gone before matches() runs.
    const icu::UnicodeString input = fromUtf8(text);
    icu::RegexMatcher matcher(fromUtf8(pattern), input, 0, status);
    if (U_FAILURE(status))
        return false;
    // matches() demands the whole input, so "b" does not match "abc". Unlike in regexReplace, no
    // DOTALL flag is set, and "." stops at line ends.
    const bool whole = matcher.matches(status);
    return U_SUCCESS(status) && whole;
}

std::string CommonUtility::regexReplace(const std::string& text, const std::string& pattern,
                                        const std::string& replacement)
{
    const icu::RegexPattern* compiled = dotAllPattern(pattern);
    if (compiled == nullptr)
        return std::string();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = fromUtf8(text);
    // The matcher belongs to this call alone, while the compiled pattern stays owned by the
    // thread's cache. It also refers to input, which must outlive it.
    const std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return std::string();
    const icu::UnicodeString out = matcher->replaceAll(fromUtf8(replacement), status);
    if (U_FAILURE(status))
        return std::string();
    return toUtf8(out);
}

std::string CommonUtility::getUserDesktopPath()
{
    return platform::homeDirectory() + "/Desktop";
}

std::string CommonUtility::getUserHomePath()
{
    return platform::homeDirectory();
}

std::string CommonUtility::ulongToStr(std::uint64_t value)
{
    return std::to_string(value);
}

std::uint64_t CommonUtility::strToUlong(const std::string& text)
{
    return strToUlong(text, 10);
}

std::uint64_t CommonUtility::strToUlong(const std::string& text, int radix)
{
    if (radix < 0 || radix == 1 || radix > 36)
        return 0;
    // The text ends at its first NUL, as a C string would.
    const std::string::size_type end = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    // Reads past the end give NUL, so the look-ahead to i + 1 and i + 2 below needs no bounds
    // checks.
    auto at = [&](std::size_t i) -> char { return i < end ? text[i] : '\0'; };
    std::size_t i = 0;
    while (i < end && isAsciiSpace(at(i)))
        ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') {
        negative = at(i) == '-';
        ++i;
    }
    // A "0x" prefix counts only when a hexadecimal digit follows it.
    const bool hexPrefix =
        at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && orvane::hexDigitValue(at(i + 2)) >= 0;
    // "0x1F" selects 16. "0xg" has no valid prefix and selects 8: the "0" is read, "x" ends the
    // number, and the result is 0.
    if (radix == 0)
        radix = hexPrefix ? 16 : (at(i) == '0' ? 8 : 10);
    if (radix == 16 && hexPrefix)
        i += 2;

    const std::uint64_t base = static_cast<std::uint64_t>(radix);
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < end && orvane::digitValue(at(i)) < radix; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(orvane::digitValue(at(i)));
        // Tested before multiplying, since the product itself could wrap. In radix 10 with value
        // 1844674407370955161, digit 5 still fits and gives UINT64_MAX, while digit 6 lowers the
        // limit to 1844674407370955160 and sets overflow.
        if (value > (UINT64_MAX - digit) / base)
            overflow = true;
        else
            value = value * base + digit;
    }
    // Overflow wins over the sign: a too large negative number also gives UINT64_MAX.
    if (overflow)
        return UINT64_MAX;
    // Two's complement negation, so "-1" gives UINT64_MAX and "-0" gives 0.
    return negative ? (~value + 1) : value;
}

std::string CommonUtility::toJsonStr(const nlohmann::json& value)
{
    if (!hasJsonForm(value))
        return std::string();
    try {
        return value.dump(); // compact; invalid UTF-8 throws
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string CommonUtility::hexEncode(const Bytes& data)
{
    return hexEncode(data.data(), data.size());
}

std::string CommonUtility::hexEncode(const unsigned char* data, std::size_t length)
{
    return data == nullptr ? std::string() : orvane::hexText(data, length);
}

std::optional<CommonUtility::Bytes> CommonUtility::b64Decode(const std::string& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking at the last but one is in
    // bounds.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    // The exact size is known up front: "QQ==" gives 4 / 4 * 3 - 2 = 1 byte, "TWE=" gives 2.
    Bytes out(text.size() / 4 * 3 - padding);
    std::size_t written = 0;
    for (std::size_t q = 0; q < text.size(); q += 4) {
        const bool last = q + 4 == text.size();
        // Only the last group may be short; its padding is left out, and the unused sextets stay
        // 0.
        const std::size_t used = last ? 4 - padding : 4;
        unsigned sextets[4] = {};
        for (std::size_t k = 0; k < used; ++k) {
            const int v = orvane::base64Sextet(static_cast<unsigned char>(text[q + k]));
            if (v < 0)
                return std::nullopt;
            sextets[k] = static_cast<unsigned>(v);
        }
        // One byte fewer than the sextets used: 4 give 3 bytes, 3 give 2, and 2 give 1.
        orvane::decodeBase64Group(sextets, used - 1, out.data() + written);
        written += used - 1;
    }
    return out;
}

std::string CommonUtility::b64Encode(const Bytes& data)
{
    // Refused before the cast below, which would not keep a larger size in an int.
    if (data.size() > static_cast<std::size_t>(INT_MAX))
        return std::string();
    return b64Encode(data.data(), static_cast<int>(data.size()));
}

std::string CommonUtility::b64Encode(const unsigned char* bytes, int dataSize)
{
    if (bytes == nullptr || dataSize <= 0)
        return std::string();
    const std::size_t n = static_cast<std::size_t>(dataSize);
    // Rounds up to whole groups of three: 1 to 3 bytes take 4 characters, 4 bytes take 8.
    std::string out((n + 2) / 3 * 4, '\0');
    orvane::encodeBase64(bytes, n, out.data());
    return out;
}

std::optional<CommonUtility::Bytes> CommonUtility::getFile(const std::string& path)
{
    Bytes content;
    if (!orvane::readRegularFile(path, orvane::kMostCallerFileBytes, content))
        return std::nullopt;
    return content;
}

bool CommonUtility::saveFile(const std::string& path, const std::string& content)
{
    return saveFile(path, reinterpret_cast<const unsigned char*>(content.data()), content.size());
}

bool CommonUtility::saveFile(const std::string& path, const Bytes& data)
{
    return saveFile(path, data.data(), data.size());
}

bool CommonUtility::saveFile(const std::string& path, const unsigned char* data, std::size_t length)
{
    // 1. Empty or absent data: nothing written.
    if (data == nullptr || length == 0)
        return false;
    // 2. The normalised path.
    std::string target = normalisePath(path);
    if (target.empty())
        return false;
    // 3. Its parent folder.
    const std::size_t slash = target.rfind('/');
    // A bare file name has no folder to create. Failure is not reported here; it shows when the
    // temporary file cannot be created.
    if (slash != std::string::npos)
        checkAndMakeDir(target.substr(0, slash));
    return replaceFile(target, data, length);
}

bool CommonUtility::replaceFile(std::string target, const unsigned char* data, std::size_t length)
{
    // A symbolic link is followed: the file it names is replaced, the link kept.
    struct stat st {};
    // lstat looks at the link itself, where stat would already follow it.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath gives null for a dangling link; target then stays the link's own path, and the
        // rename replaces the link.
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // Asked again after the link is resolved, so that st describes the file whose owner and mode
    // are carried over.
    const bool exists = ::stat(target.c_str(), &st) == 0;

    // 4. The data into a file of its own beside the target, then renamed over
    // it, so that a failed write never destroys an existing file.
    std::string tmpPath;
    const int fd = createTemporary(target, tmpPath);
    if (fd < 0)
        return false;
    bool ok = true;
    if (exists && S_ISREG(st.st_mode)) {
        // Best effort: the replacement keeps the old file's owner and mode.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to change */
        }
        // Comes after fchown, which may clear the set-user-ID and set-group-ID bits. The mask
        // drops the file type: 0100644 becomes 0644.
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    ok = ok && writeAll(fd, data, length);
    // Flushed before the rename, so that after a crash the target's name does not stand for data
    // that never reached the disk. The call stands before "&& ok" so that it runs even after a
    // failure.
    ok = ::fsync(fd) == 0 && ok;
    // Likewise runs whatever went before, or the descriptor would leak; close can also report a
    // late write error.
    ok = ::close(fd) == 0 && ok;
    // The rename swaps the file in one step: a reader opening the target finds either the old
    // content or the new.
    ok = ok && ::rename(tmpPath.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(tmpPath.c_str());
    return ok;
}

void CommonUtility::removeFiles(const std::string& folder, const std::string& filePattern)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    // Names are gathered first, because removing entries while iterating leaves it unspecified
    // what the iterator still sees.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries)
        names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        if (regexMath(name, filePattern))
            removeFile(folder + "/" + name);
    }
}

void CommonUtility::removeFile(const std::string& path)
{
    std::error_code error;
    // The error_code overload reports a failure in error, which is dropped; a missing path is no
    // error at all.
    fs::remove_all(path, error);
}

void CommonUtility::checkAndMakeDir(const std::string& path)
{
    const std::string folder = normalisePath(path);
    if (folder.empty())
        return;
    std::error_code error;
    fs::create_directories(folder, error);
}

std::string CommonUtility::normalisePath(const std::string& path)
{
    const auto* s = reinterpret_cast<const uint8_t*>(path.data());
    const int32_t length = static_cast<int32_t>(path.size());
    int32_t begin = 0;
    // Steps by code point, since a blank can take several bytes: U+3000 takes three. A malformed
    // sequence gives a negative c, which ends the trimming and keeps the bytes.
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isblank(c))
            break;
        begin = next;
    }
    int32_t end = length;
    // Never goes back beyond begin, so a text of blanks alone, where begin already equals length,
    // gives "".
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_isblank(c))
            break;
        end = previous;
    }
    std::string out = path.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    // Going byte by byte is enough: in UTF-8 the value of a backslash never occurs inside a
    // multi-byte character.
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}
