// Loading a vendor module by path and the context that holds it.
#include "p11/p11_internal.h"
#include "export_guard.h"

#include <openssl/err.h>

#include <dlfcn.h>

namespace {

// Closes the loader's handle and releases the record.
CK_RV close_module(ModuleHandle *handle)
{
    if (handle->lib != nullptr && dlclose(handle->lib) != 0)
        return CKR_FUNCTION_FAILED;
    handle->magic = 0;
    handle->lib = nullptr;
    OPENSSL_free(handle);
    return CKR_OK;
}

// C_Initialize and C_GetInfo of a freshly loaded module. On failure the
// module is left as it was found: not initialised by us.
CK_RV start_module(CK_FUNCTION_LIST *method, CK_INFO *info)
{
    // No locking callbacks: callers serialise every call.
    CK_RV rv = method->C_Initialize(nullptr);
    if (rv != CKR_OK)
        return rv;
    rv = method->C_GetInfo(info);
    if (rv != CKR_OK)
        method->C_Finalize(nullptr);
    return rv;
}

// Modules built on OpenSSL share our error queue and may leave their own
// start-up noise on it (engines they could not find, say); callers must find
// this layer's entry first.
CK_RV start_module_quietly(CK_FUNCTION_LIST *method, CK_INFO *info)
{
    ERR_set_mark();
    const CK_RV rv = start_module(method, info);
    ERR_pop_to_mark();
    return rv;
}

} // namespace

extern "C" ModuleHandle *C_LoadModule(const char *path, CK_FUNCTION_LIST_PTR_PTR funcs)
{
    return zela::p11Entry<ModuleHandle *>([&]() -> ModuleHandle * {
        if (path == nullptr)
            return nullptr;
        auto *handle = static_cast<ModuleHandle *>(OPENSSL_zalloc(sizeof(ModuleHandle)));
        if (handle == nullptr)
            return nullptr;
        handle->magic = kModuleMagic;

        handle->lib = dlopen(path, RTLD_NOW);
        if (handle->lib != nullptr) {
            auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle->lib, "C_GetFunctionList"));
            if (getFunctionList != nullptr && getFunctionList(funcs) == CKR_OK)
                return handle;
        }
        close_module(handle);
        return nullptr;
    });
}

extern "C" CK_RV C_UnloadModule(ModuleHandle *handle)
{
    return zela::p11Entry<CK_RV>([&]() -> CK_RV {
        if (handle == nullptr || handle->magic != kModuleMagic)
            return CKR_ARGUMENTS_BAD;
        return close_module(handle);
    });
}

extern "C" PKCS11_CTX *PKCS11_CTX_new(void)
{
    return zela::p11Entry<PKCS11_CTX *>([&]() -> PKCS11_CTX * {
        ERR_load_PKCS11_strings();
        auto *ctx = static_cast<PKCS11_CTX *>(OPENSSL_zalloc(sizeof(PKCS11_CTX)));
        if (ctx == nullptr)
            return nullptr;
        ctx->priv = static_cast<PKCS11_CTX_private *>(OPENSSL_zalloc(sizeof(PKCS11_CTX_private)));
        if (ctx->priv == nullptr) {
            OPENSSL_free(ctx);
            return nullptr;
        }
        return ctx;
    });
}

extern "C" void PKCS11_CTX_init_args(PKCS11_CTX *ctx, const char *args)
{
    zela::p11Entry([&] {
        OPENSSL_free(ctx->priv->init_args);
        ctx->priv->init_args = args != nullptr ? OPENSSL_strdup(args) : nullptr;
    });
}

extern "C" int PKCS11_CTX_load(PKCS11_CTX *ctx, const char *path)
{
    return zela::p11Entry<int>([&]() -> int {
        PKCS11_CTX_private *priv = ctx->priv;
        // A second module would stay loaded and initialised with nothing left
        // to finalise or close it.
        if (priv->module != nullptr) {
            P11err(P11_F_CTX_LOAD, P11_R_MODULE_ALREADY_LOADED);
            return -1;
        }

        CK_FUNCTION_LIST *method = nullptr;
        ModuleHandle *module = C_LoadModule(path, &method);
        if (module == nullptr) {
            P11err(P11_F_CTX_LOAD, P11_R_LOAD_MODULE_ERROR);
            return -1;
        }

        CK_INFO info{};
        const CK_RV rv = start_module_quietly(method, &info);
        if (rv != CKR_OK) {
            // Closing only drops our reference: a module that answered "already
            // initialised" stays loaded for whoever initialised it.
            C_UnloadModule(module);
            P11err(P11_F_CTX_LOAD, rv);
            return -1;
        }

        priv->module = module;
        priv->method = method;
        OPENSSL_free(ctx->manufacturer);
        OPENSSL_free(ctx->description);
        ctx->manufacturer = pkcs11_strdup(info.manufacturerID, sizeof info.manufacturerID);
        ctx->description = pkcs11_strdup(info.libraryDescription, sizeof info.libraryDescription);
        return 0;
    });
}

extern "C" CK_RV PKCS11_CTX_unload(PKCS11_CTX *ctx)
{
    return zela::p11Entry<CK_RV>([&]() -> CK_RV {
        PKCS11_CTX_private *priv = ctx->priv;
        if (priv->module == nullptr)
            return CKR_ARGUMENTS_BAD;

        priv->method->C_Finalize(nullptr);
        const CK_RV rv = C_UnloadModule(priv->module);
        if (rv == CKR_OK) {
            priv->module = nullptr;
            priv->method = nullptr;
        }
        return rv;
    });
}

extern "C" void PKCS11_CTX_free(PKCS11_CTX *ctx)
{
    zela::p11Entry([&] {
        if (ctx == nullptr)
            return;
        OPENSSL_free(ctx->manufacturer);
        OPENSSL_free(ctx->description);
        if (ctx->priv != nullptr)
            OPENSSL_free(ctx->priv->init_args);
        OPENSSL_free(ctx->priv);
        OPENSSL_free(ctx);
    });
}
