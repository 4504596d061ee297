// Small helpers shared by the layer: allocation, fixed-width text fields and
// attribute templates.
#include "p11/p11_internal.h"
#include "export_guard.h"
#include "orvane/Secret.h"

#include <cstdlib>
#include <cstring>

// The block comes back zero-filled and belongs to OpenSSL's allocator, so it has to be released
// with OPENSSL_free, not free.
extern "C" void *pkcs11_malloc(size_t size)
{
    return zela::p11Entry<void *>([&]() -> void * { return OPENSSL_zalloc(size); });
}

// Turns a blank-padded field without a terminator into a C string. Trailing spaces are dropped by
// shrinking the width: "AB  " with width 4 shrinks to 2 and takes 3 bytes. An all-blank field
// gives an empty string, not null. The caller releases the result with OPENSSL_free.
extern "C" char *pkcs11_strdup(const unsigned char *field, size_t width)
{
    return zela::p11Entry<char *>([&]() -> char * {
        while (width > 0 && field[width - 1] == ' ')
            --width;
        auto *text = static_cast<char *>(OPENSSL_malloc(width + 1));
        if (text == nullptr)
            return nullptr;
        std::memcpy(text, field, width);
        text[width] = '\0';
        return text;
    });
}

// Unlike the two helpers above, this copy comes from std::malloc and must go back through
// std::free, which is what pkcs11_zap_attrs does.
extern "C" void *memdup(const void *src, size_t size)
{
    return zela::p11Entry<void *>([&]() -> void * {
        // Asking for at least one byte keeps null for a failed allocation alone; an empty value
        // still gets a real pointer.
        void *copy = std::malloc(size > 0 ? size : 1);
        if (copy != nullptr && size > 0)
            std::memcpy(copy, src, size);
        return copy;
    });
}

// ---- Attribute reads ----

bool p11::token_session(PKCS11_TOKEN *token, int function, CK_FUNCTION_LIST **method, CK_SESSION_HANDLE *session)
{
    PKCS11_SLOT *slot = token_slot(token);
    // A null token, or one without its private record, also ends up here, because token_slot gives
    // null for both.
    if (slot == nullptr) {
        P11err(function, P11_R_NO_TOKEN_SELECTED);
        return false;
    }
    // Fails (with an entry) when the module is gone or no session opens.
    if (PKCS11_open_session(slot, 0) < 0)
        return false;
    *method = slot_method(slot);
    *session = slot->priv->session;
    return true;
}

// Expects the session to be open already and never opens one. On input len is the capacity of buf,
// on success the length of the value; on failure it is left as it was.
CK_RV p11::read_attribute(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf,
                          CK_ULONG *len)
{
    PKCS11_SLOT *slot = token_slot(token);
    CK_FUNCTION_LIST *method = slot_method(slot);
    // A null slot also yields a null method, so this test has to come first: it keeps slot->priv
    // from being reached through a null slot.
    if (method == nullptr || !slot->priv->haveSession)
        return CKR_SESSION_HANDLE_INVALID;
    CK_ATTRIBUTE attr = {type, buf, *len};
    const CK_RV rv = method->C_GetAttributeValue(slot->priv->session, object, &attr, 1);
    if (rv == CKR_OK)
        *len = attr.ulValueLen;
    return rv;
}

// Opens the session first through token_session, which queues its own entry on failure, then reads
// through read_attribute and queues the module's code if that fails. Either way the caller gets -1
// and an unchanged len.
extern "C" int pkcs11_getattr_var(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf,
                                  size_t *len)
{
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = nullptr;
        CK_SESSION_HANDLE session = 0;
        if (!p11::token_session(token, P11_F_GET_ATTRIBUTE, &method, &session))
            return -1;
        // CK_ULONG and size_t may differ in width, so the length goes through a local instead of a
        // cast pointer.
        CK_ULONG length = *len;
        const CK_RV rv = p11::read_attribute(token, object, type, buf, &length);
        if (rv != CKR_OK) {
            P11err(P11_F_GET_ATTRIBUTE, rv);
            return -1;
        }
        *len = length;
        return 0;
    });
}

extern "C" int pkcs11_getattr(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf,
                              size_t size)
{
    // Only the local copy of size receives the real length, so a caller that needs it has to use
    // pkcs11_getattr_var.
    return zela::p11Entry<int>([&]() -> int { return pkcs11_getattr_var(token, object, type, buf, &size); });
}

extern "C" int pkcs11_getattr_s(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf,
                                size_t size)
{
    return zela::p11Entry<int>([&]() -> int {
        // Clearing first means that a value shorter than the buffer is followed by zero bytes,
        // which ends a text value.
        std::memset(buf, 0, size);
        return pkcs11_getattr_var(token, object, type, buf, &size);
    });
}

// Reads a big-endian number. *bn must be null or a valid BIGNUM: null makes BN_bin2bn allocate one
// that the caller then owns, otherwise the given number is overwritten.
extern "C" int pkcs11_getattr_bn(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, BIGNUM **bn)
{
    return zela::p11Entry<int>([&]() -> int {
        unsigned char binary[4196];
        size_t size = sizeof binary;
        if (pkcs11_getattr_var(token, object, type, binary, &size) < 0)
            return -1;
        // A module can report this marker in place of a length. It has to be caught before the
        // cast to int below, since it counts no bytes in the buffer.
        if (size == CK_UNAVAILABLE_INFORMATION) {
            P11err(P11_F_GET_ATTRIBUTE, CKR_ATTRIBUTE_TYPE_INVALID);
            return -1;
        }
        BIGNUM *number = BN_bin2bn(binary, static_cast<int>(size), *bn);
        if (number == nullptr)
            return -1;
        *bn = number;
        return 0;
    });
}

// ---- Template entries ----

extern "C" int pkcs11_addattr(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, const void *data, size_t size)
{
    return zela::p11Entry<int>([&]() -> int {
        attr->type = type;
        // The entry owns a copy, so callers may pass the address of a local, as the int and bool
        // variants do. pkcs11_zap_attrs releases it.
        attr->pValue = memdup(data, size);
        // A failed copy leaves a null pointer with length 0, an entry pkcs11_zap_attrs can still
        // walk over.
        attr->ulValueLen = attr->pValue != nullptr ? size : 0;
        return attr->pValue != nullptr ? 0 : -1;
    });
}

extern "C" int pkcs11_addattr_int(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    return zela::p11Entry<int>([&]() -> int { return pkcs11_addattr(attr, type, &value, sizeof value); });
}

extern "C" int pkcs11_addattr_bool(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, int value)
{
    return zela::p11Entry<int>([&]() -> int {
        // Any non-zero int becomes CK_TRUE, and the value stored has the size of CK_BBOOL, not of
        // int.
        const CK_BBOOL flag = value ? CK_TRUE : CK_FALSE;
        return pkcs11_addattr(attr, type, &flag, sizeof flag);
    });
}

// The terminator is not part of the stored value: "abc" is stored with length 3. Null text is
// stored as an empty value and counts as success.
extern "C" int pkcs11_addattr_s(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, const char *text)
{
    return zela::p11Entry<int>(
        [&]() -> int { return pkcs11_addattr(attr, type, text, text != nullptr ? std::strlen(text) : 0); });
}

extern "C" int pkcs11_addattr_bn(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, const BIGNUM *bn)
{
    return zela::p11Entry<int>([&]() -> int {
        unsigned char binary[1024];
        const int size = BN_num_bytes(bn);
        // The buffer holds numbers up to 8192 bits. A larger one fails with an emptied entry, so
        // the template can still be zapped.
        if (size < 0 || static_cast<size_t>(size) > sizeof binary) {
            *attr = CK_ATTRIBUTE{type, nullptr, 0};
            return -1;
        }
        BN_bn2bin(bn, binary);
        const int rc = pkcs11_addattr(attr, type, binary, static_cast<size_t>(size));
        // The number may be a private key's.
        orvane::wipe(binary, static_cast<size_t>(size));
        return rc;
    });
}

// Stores the DER form of an object by calling the encoder twice, first for the size and then for
// the bytes. The entry is emptied beforehand and filled only at the end, so each failure leaves
// nothing to release.
extern "C" int pkcs11_addattr_obj(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, pkcs11_i2d_fn encode, const void *object)
{
    return zela::p11Entry<int>([&]() -> int {
        *attr = CK_ATTRIBUTE{type, nullptr, 0};
        const int size = encode(object, nullptr);
        if (size <= 0)
            return -1;
        // Taken from std::malloc because pkcs11_zap_attrs hands the value to std::free.
        auto *der = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
        if (der == nullptr)
            return -1;
        // An i2d function moves the pointer it is given past the output, so der has to keep the
        // start of the block.
        unsigned char *cursor = der;
        if (encode(object, &cursor) != size) {
            std::free(der);
            return -1;
        }
        attr->pValue = der;
        attr->ulValueLen = static_cast<CK_ULONG>(size);
        return 0;
    });
}

// Releases the values but not the array itself. Each pValue must be null or come from std::malloc,
// and ulValueLen must not exceed its block, since that many bytes are wiped. Cleared entries make
// a second call harmless.
extern "C" void pkcs11_zap_attrs(CK_ATTRIBUTE *attrs, unsigned int count)
{
    zela::p11Entry([&] {
        while (count-- > 0) {
            // Values may be key material: wiped before they go.
            if (attrs[count].pValue != nullptr)
                orvane::wipe(attrs[count].pValue, attrs[count].ulValueLen);
            std::free(attrs[count].pValue);
            attrs[count].pValue = nullptr;
            attrs[count].ulValueLen = 0;
        }
    });
}
