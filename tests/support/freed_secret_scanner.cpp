// Linked into a copy of a program under test: replaces free, realloc and the
// operator delete family with versions that look into every block before it
// is given back and report a block that still holds one of the secrets named
// in ORVANE_FREE_SCAN_SECRETS (texts separated by blanks). Each secret is
// sought as it stands (and without its first byte, as a cleared string
// keeps it), percent-encoded as a form carries it, in UTF-16 (both byte
// orders) and in UTF-32LE (wxString's characters). A hit appends
// "hit <secret index> <form> <bytes>" and the freeing call stack, one
// "<module> <offset>" line per frame, to the file named in
// ORVANE_FREE_SCAN_REPORT. Blocks given back by realloc and by the aligned
// delete count too; reallocarray, the nothrow deletes and the aligned
// array delete pass by unseen.
//
// The definitions live in the executable, which comes first in symbol
// lookup, so they stand in front of the C library and of the address
// sanitizer's own allocator alike; each one hands the block on to the next
// definition of its name. Nothing here allocates from the heap.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kMostPatterns = 40;
constexpr std::size_t kMostPatternBytes = 256;
constexpr int kMostFrames = 24;

struct Pattern {
    int secret = 0;
    const char* form = "";
    std::size_t size = 0;
    unsigned char bytes[kMostPatternBytes] = {};
};

Pattern patterns[kMostPatterns];
std::atomic<std::size_t> patternCount{0};
int reportFd = -1;
// False until the program's pre-initialisation: the blocks freed before
// that (while the sanitizer starts) are kept, as the allocator behind may
// not be ready to take them yet.
std::atomic<bool> started{false};

// Set while a hook runs on this thread: a free made by the hook's own work
// (resolving the next definition, taking a stack trace) or by the next
// operator delete passing the block to free is not looked at again.
__thread bool inHook = false;

class HookScope {
public:
    HookScope() : outer_(inHook) { inHook = true; }
    ~HookScope() { inHook = outer_; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
    bool outer() const { return outer_; }

private:
    bool outer_;
};

// The definition of `name` that this program's own stands in front of.
void* nextDefinition(const char* name)
{
    const HookScope scope;
    return ::dlsym(RTLD_NEXT, name);
}

template <class Function>
Function next(std::atomic<Function>& slot, const char* name)
{
    Function function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(nextDefinition(name));
        slot.store(function, std::memory_order_release);
    }
    return function;
}

void addPattern(int secret, const char* form, const unsigned char* bytes, std::size_t size)
{
    const std::size_t index = patternCount.load();
    if (index >= kMostPatterns || size == 0 || size > kMostPatternBytes)
        return;
    Pattern& pattern = patterns[index];
    pattern.secret = secret;
    pattern.form = form;
    pattern.size = size;
    std::memcpy(pattern.bytes, bytes, size);
    patternCount.store(index + 1);
}

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void addForms(int secret, const char* text, std::size_t size)
{
    const auto* ascii = reinterpret_cast<const unsigned char*>(text);
    addPattern(secret, "text", ascii, size);
    // What std::string::clear leaves of a text: all but its first byte.
    if (size > 4)
        addPattern(secret, "text-after-clear", ascii + 1, size - 1);
    unsigned char buffer[kMostPatternBytes];
    std::size_t length = 0;
    bool escaped = false;
    for (std::size_t i = 0; i < size && length + 3 <= sizeof buffer; ++i) {
        if (unreserved(ascii[i])) {
            buffer[length++] = ascii[i];
            continue;
        }
        static const char digits[] = "0123456789ABCDEF";
        buffer[length++] = '%';
        buffer[length++] = static_cast<unsigned char>(digits[ascii[i] >> 4]);
        buffer[length++] = static_cast<unsigned char>(digits[ascii[i] & 15]);
        escaped = true;
    }
    if (escaped)
        addPattern(secret, "percent-encoded", buffer, length);
    for (const bool bigEndian : {false, true}) {
        length = 0;
        for (std::size_t i = 0; i < size && length + 2 <= sizeof buffer; ++i) {
            buffer[length + (bigEndian ? 1 : 0)] = ascii[i];
            buffer[length + (bigEndian ? 0 : 1)] = 0;
            length += 2;
        }
        addPattern(secret, bigEndian ? "UTF-16BE" : "UTF-16LE", buffer, length);
    }
    length = 0;
    for (std::size_t i = 0; i < size && length + 4 <= sizeof buffer; ++i) {
        std::memset(buffer + length, 0, 4);
        buffer[length] = ascii[i];
        length += 4;
    }
    addPattern(secret, "UTF-32LE", buffer, length);
}

// The patterns a block holds, or null when it holds none.
__attribute__((no_sanitize("address"))) const Pattern* patternIn(const void* block, std::size_t size)
{
    const std::size_t count = patternCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        if (size >= patterns[i].size && ::memmem(block, size, patterns[i].bytes, patterns[i].size) != nullptr)
            return &patterns[i];
    return nullptr;
}

// One hit with the stack of its free: a single write, so that hits of
// several threads do not mix.
void report(const Pattern& pattern, std::size_t size)
{
    void* frames[kMostFrames];
    const int depth = ::backtrace(frames, kMostFrames);
    char text[8192];
    int used = std::snprintf(text, sizeof text, "hit %d %s %zu\n", pattern.secret, pattern.form, size);
    for (int i = 1; i < depth && used > 0 && static_cast<std::size_t>(used) < sizeof text; ++i) {
        Dl_info info{};
        if (::dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;
        const auto offset = reinterpret_cast<const char*>(frames[i]) - static_cast<const char*>(info.dli_fbase);
        const std::size_t room = sizeof text - static_cast<std::size_t>(used);
        used += std::snprintf(text + used, room, "  %s %td\n", info.dli_fname, offset);
    }
    const std::size_t length = std::min(static_cast<std::size_t>(used < 0 ? 0 : used), sizeof text - 1);
    if (reportFd >= 0 && ::write(reportFd, text, length) < 0)
        return;
}

void look(const void* block, std::size_t size)
{
    if (block == nullptr || patternCount.load(std::memory_order_relaxed) == 0)
        return;
    if (const Pattern* pattern = patternIn(block, size))
        report(*pattern, size);
}

// The value of a variable of the environment the program was started
// with (the C library's own view of it is not set up yet here).
const char* environmentValue(char** environment, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return nullptr;
}

// Reads the secrets once, before any library starts; the secrets come from
// the environment into the fixed pattern table.
void loadSecrets(int, char**, char** environment)
{
    const HookScope scope;
    started.store(true);
    const char* const reportPath = environmentValue(environment, "ORVANE_FREE_SCAN_REPORT");
    const char* secrets = environmentValue(environment, "ORVANE_FREE_SCAN_SECRETS");
    if (reportPath == nullptr || secrets == nullptr)
        return;
    reportFd = ::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (int secret = 0; *secrets != '\0'; ++secret) {
        const std::size_t length = std::strcspn(secrets, " ");
        addForms(secret, secrets, length);
        secrets += length;
        secrets += std::strspn(secrets, " ");
    }
}

// A pre-initialisation function of the program runs after the sanitizer's
// own and before the constructors of every shared library.
__attribute__((section(".preinit_array"), used)) void (*const loadSecretsFirst)(int, char**, char**) = loadSecrets;

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, std::size_t);
using DeleteFunction = void (*)(void*);
using SizedDeleteFunction = void (*)(void*, std::size_t);
using AlignedDeleteFunction = void (*)(void*, std::align_val_t);
using SizedAlignedDeleteFunction = void (*)(void*, std::size_t, std::align_val_t);

std::atomic<FreeFunction> nextFree{nullptr};
std::atomic<ReallocFunction> nextRealloc{nullptr};
std::atomic<DeleteFunction> nextDelete{nullptr};
std::atomic<DeleteFunction> nextArrayDelete{nullptr};
std::atomic<SizedDeleteFunction> nextSizedDelete{nullptr};
std::atomic<SizedDeleteFunction> nextSizedArrayDelete{nullptr};
std::atomic<AlignedDeleteFunction> nextAlignedDelete{nullptr};
std::atomic<SizedAlignedDeleteFunction> nextSizedAlignedDelete{nullptr};

// Looks into the block (its usable size unless the caller told it), then
// hands it to the next definition. While the next definition is being
// looked up, a block freed on the way is kept: nothing else could take it.
// Blocks are kept as well before the program starts (see `started`).
template <class Function, class... Rest>
void scanThenRelease(std::atomic<Function>& slot, const char* name, void* block, std::size_t size, Rest... rest)
{
    if (!started.load(std::memory_order_acquire))
        return;
    const HookScope scope;
    if (!scope.outer() && block != nullptr)
        look(block, size != 0 ? size : ::malloc_usable_size(block));
    const Function release = next(slot, name);
    if (release != nullptr)
        release(block, rest...);
}

} // namespace

extern "C" void free(void* block)
{
    if (inHook && nextFree.load(std::memory_order_acquire) == nullptr)
        return;
    scanThenRelease(nextFree, "free", block, 0);
}

// The old block is looked at before the call; it counts only when the call
// gave it back (moved the contents or freed it).
extern "C" void* realloc(void* block, std::size_t size)
{
    const HookScope scope;
    const Pattern* held = nullptr;
    std::size_t oldSize = 0;
    if (!scope.outer() && block != nullptr) {
        oldSize = ::malloc_usable_size(block);
        held = patternIn(block, oldSize);
    }
    void* const moved = next(nextRealloc, "realloc")(block, size);
    if (held != nullptr && (moved != block || size == 0))
        report(*held, oldSize);
    return moved;
}

void operator delete(void* block) noexcept
{
    scanThenRelease(nextDelete, "_ZdlPv", block, 0);
}

void operator delete[](void* block) noexcept
{
    scanThenRelease(nextArrayDelete, "_ZdaPv", block, 0);
}

void operator delete(void* block, std::size_t size) noexcept
{
    scanThenRelease(nextSizedDelete, "_ZdlPvm", block, size, size);
}

void operator delete[](void* block, std::size_t size) noexcept
{
    scanThenRelease(nextSizedArrayDelete, "_ZdaPvm", block, size, size);
}

void operator delete(void* block, std::align_val_t alignment) noexcept
{
    scanThenRelease(nextAlignedDelete, "_ZdlPvSt11align_val_t", block, 0, alignment);
}

void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept
{
    scanThenRelease(nextSizedAlignedDelete, "_ZdlPvmSt11align_val_t", block, size, size, alignment);
}
