// Handles, output records, attribute lists and the allocator.
#include "toolkit/QZXCryptInternal.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

// Each hook falls back to its system function on its own, when it is null or is the toolkit
// function itself. The hooks are shared by the whole process.
void* (*XMemAlloc)(std::size_t) = nullptr;
void* (*XMemRealloc)(void*, std::size_t) = nullptr;
void (*XMemFree)(void*) = nullptr;

int chk_keyusage = 1;

// The secure allocator keeps the functions a block was made with in front
// of the caller's area.
struct SecureHeader {
    void* (*allocate)(std::size_t);
    void* (*reallocate)(void*, std::size_t);
    void (*release)(void*);
};
// Holds only where a function pointer takes 8 bytes (3 * 8 = 24); a 32-bit build stops here.
static_assert(sizeof(SecureHeader) == 24, "three function pointers");

} // namespace

void* QZCryptMemAlloc(std::size_t size)
{
    // The comparison with QZCryptMemAlloc keeps a caller who installs the toolkit's own function
    // as the hook from causing endless recursion.
    void* block = XMemAlloc != nullptr && XMemAlloc != QZCryptMemAlloc ? XMemAlloc(size) : std::malloc(size);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

void* QZCryptMemRealloc(void* block, std::size_t size)
{
    if (XMemRealloc != nullptr && XMemRealloc != QZCryptMemRealloc)
        return XMemRealloc(block, size);
    return std::realloc(block, size);
}

void QZCryptMemFree(void* block)
{
    if (block == nullptr)
        return;
    if (XMemFree != nullptr && XMemFree != QZCryptMemFree)
        XMemFree(block);
    else
        std::free(block);
}

// Install a matching set before the first allocation: a block is released by the hook in place at
// that moment, not by the partner of the one that made it.
void QZCryptSetMemCallBack(void* (*allocate)(std::size_t), void* (*reallocate)(void*, std::size_t),
                           void (*release)(void*))
{
    XMemAlloc = allocate;
    XMemRealloc = reallocate;
    XMemFree = release;
}

void* XQZSecureMemAlloc(std::size_t size)
{
    auto* header = static_cast<SecureHeader*>(std::malloc(size + sizeof(SecureHeader)));
    if (header == nullptr)
        return nullptr;
    *header = SecureHeader{std::malloc, std::realloc, std::free};
    // The caller gets an address 24 bytes into the malloc block, so it may go back only to
    // XQZSecureMemRealloc or XQZSecureMemFree, which step back over the header.
    return header + 1;
}

void* XQZSecureMemRealloc(void* block, std::size_t size)
{
    if (block == nullptr)
        return XQZSecureMemAlloc(size);
    SecureHeader* header = static_cast<SecureHeader*>(block) - 1;
    // The header moves along with the data, so the stored functions survive the move. On failure
    // the old block stays valid and still belongs to the caller.
    auto* moved = static_cast<SecureHeader*>(header->reallocate(header, size + sizeof(SecureHeader)));
    return moved == nullptr ? nullptr : moved + 1;
}

void XQZSecureMemFree(void* block)
{
    if (block == nullptr)
        return;
    SecureHeader* header = static_cast<SecureHeader*>(block) - 1;
    header->release(header);
}

uint32_t qzxCheckHandle(const CryptHandle* handle, int kind, const QZASN1Method* table, const char* name,
                        const char* unit, int line, const char* operation)
{
    if (handle == nullptr || handle->object == nullptr) {
        qzlog(QZLOG_DEBUG, "%s %d %s %s is NULL", unit, line, operation, name);
        return QZX_BAD_ARGUMENT;
    }
    // Kinds 10 and 11 each cover two object types, so a caller that needs one of them passes its
    // table; a null table checks the kind alone.
    if (handle->kind != kind || (table != nullptr && handle->asn1 != table)) {
        qzlog(QZLOG_DEBUG, "%s %d %s %s type mismatch", unit, line, operation, name);
        return QZX_KIND_MISMATCH;
    }
    return QZX_OK;
}

// The handle takes over the object only on QZX_OK. On any error the caller still owns the object
// and *out is left unset.
uint32_t qzxCryptCreateHandle(CryptHandle** out, int kind, void* object, const QZASN1Method* table, void* extra)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    auto* handle = static_cast<CryptHandle*>(QZCryptMemAlloc(sizeof(CryptHandle)));
    if (handle == nullptr)
        return QZX_NO_MEMORY;
    handle->kind = kind;
    handle->object = object;
    handle->asn1 = table;
    handle->extra = extra;
    *out = handle;
    return QZX_OK;
}

uint32_t qzxCryptGetHandle(void** out, const CryptHandle* handle, int kind)
{
    if (handle == nullptr || out == nullptr || handle->object == nullptr)
        return QZX_BAD_ARGUMENT;
    if (handle->kind != kind)
        return QZX_KIND_MISMATCH;
    *out = handle->object;
    return QZX_OK;
}

uint32_t qzxCryptGetHandleEx(void** out, const CryptHandle* handle, int kind)
{
    if (handle == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    // The kind is tested before the object, so an empty handle of the wrong kind answers
    // QZX_KIND_MISMATCH here but QZX_BAD_ARGUMENT in qzxCryptGetHandle.
    if (handle->kind != kind)
        return QZX_KIND_MISMATCH;
    if (handle->object == nullptr || handle->extra == nullptr)
        return QZX_BAD_ARGUMENT;
    *out = handle->extra;
    return QZX_OK;
}

void QZXCryptFreeHandle(CryptHandle* handle)
{
    if (handle == nullptr)
        return;
    // A table's free function must release the handle record as well as the object, because
    // nothing after it runs. The switch below serves handles without one.
    if (handle->asn1 != nullptr && handle->asn1->free != nullptr) {
        handle->asn1->free(handle);
        return;
    }
    switch (handle->kind) {
    case QZX_KIND_STORE: X509_STORE_free(static_cast<X509_STORE*>(handle->object)); break;
    case QZX_KIND_DIGEST: EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(handle->object)); break;
    case QZX_KIND_CIPHER: qzxFreeSymmetricKey(handle->object); break;
    default: break;
    }
    QZCryptMemFree(handle);
}

// Carries out the two-call protocol. The extra bytes count only when the toolkit allocates: length
// 5 with extra 1 allocates 6 zeroed bytes and reports 5, which leaves a NUL after the data. A
// caller's buffer gets no such terminator.
uint32_t qzxDeliver(CryptBlob* blob, const void* bytes, std::size_t length, TooSmall rule, std::size_t extra)
{
    if (blob == nullptr)
        return QZX_BAD_ARGUMENT;
    if (blob->data == nullptr) {
        auto* data = static_cast<unsigned char*>(QZCryptMemAlloc(length + extra));
        if (data == nullptr)
            return QZX_NO_MEMORY;
        if (length > 0)
            std::memcpy(data, bytes, length);
        blob->data = data;
        blob->length = length;
        return QZX_OK;
    }
    if (blob->length < length) {
        // StoreNeeded tells the caller what size to bring next time; LeaveBlob keeps the capacity
        // as it was given.
        if (rule == TooSmall::StoreNeeded)
            blob->length = length;
        return QZX_BUFFER_TOO_SMALL;
    }
    if (length > 0)
        std::memcpy(blob->data, bytes, length);
    // The capacity is overwritten by the result's length, so a caller that reuses the buffer must
    // set it again.
    blob->length = length;
    return QZX_OK;
}

uint32_t qzxCryptAssignBlob(CryptBlob* blob, const unsigned char* bytes, uint32_t length)
{
    return qzxDeliver(blob, bytes, length, TooSmall::LeaveBlob, 1);
}

void QZXCryptFreeBlob(CryptBlob* blob)
{
    if (blob == nullptr || blob->data == nullptr)
        return;
    QZCryptMemFree(blob->data);
    blob->data = nullptr;
    blob->length = 0;
}

void QZXCryptFreeAttributes(CryptAttributes* list)
{
    if (list == nullptr || list->items == nullptr)
        return;
    for (int32_t i = 0; i < list->count; ++i) {
        CryptAttribute& item = list->items[i];
        QZCryptMemFree(item.name);
        // nested selects the live union member; reading the other one would free the wrong
        // structure. Children are released recursively before the array that holds them.
        if (item.nested == 1)
            QZXCryptFreeAttributes(&item.children);
        else
            QZXCryptFreeBlob(&item.value);
    }
    QZCryptMemFree(list->items);
    list->items = nullptr;
    list->count = 0;
}

// NULL comes back both for NULL input and for a failed allocation. The copy is released with
// QZCryptMemFree.
char* qzxstrdup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(QZCryptMemAlloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

uint32_t qzxhtonl(uint32_t value)
{
    return htonl(value);
}
uint32_t qzxntohl(uint32_t value)
{
    return ntohl(value);
}

void QZXCryptCheckKeyUsage(int flag)
{
    chk_keyusage = flag;
}
int qzxCryptCheckKeyUsage()
{
    return chk_keyusage;
}
