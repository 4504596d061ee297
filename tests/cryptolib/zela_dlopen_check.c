/* Loads libZELACrypto as the agent does, by path with every symbol bound at
 * once, binds functions by name and checks a fresh library's state.
 *
 * The program defines a base64_encode of its own and exports it: had the
 * library not bound its own calls to its own codec, its digest would come
 * out through this one and fail. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int base64_encode(unsigned char *dst, int *dlen, const unsigned char *src, int slen)
{
    (void)dst;
    (void)dlen;
    (void)src;
    (void)slen;
    return 0x12;
}

static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void *bind(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    check(symbol != NULL, name);
    return symbol;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <libZELACrypto.so>\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }

    int (*test)(int) = (int (*)(int))bind(library, "test");
    int (*getErrorCode)(void) = (int (*)(void))bind(library, "ZELA_GetErrorCode");
    const char *(*getErrorMsg)(void) = (const char *(*)(void))bind(library, "ZELA_GetErrorMsg");
    const char *(*getHashedData)(void) = (const char *(*)(void))bind(library, "ZELA_GetHashedData");
    const char *(*tokenGetLabel)(void) = (const char *(*)(void))bind(library, "TokenGetLabel");
    const char *(*getCardSN)(void) = (const char *(*)(void))bind(library, "ZELA_GetZELACardSN");
    int (*getCardType)(void) = (int (*)(void))bind(library, "ZELA_GetCardType");
    int (*hash)(const unsigned char *, int, int) = (int (*)(const unsigned char *, int, int))bind(library, "ZELA_Hash");
    if (failures != 0)
        return 1;

    check(test(42) == 42, "test(42)");
    check(getErrorCode() == 0, "fresh error code");
    check(strcmp(getErrorMsg(), "") == 0, "fresh error message");
    check(getHashedData() == NULL, "no digest yet");
    check(strcmp(tokenGetLabel(), "") == 0, "no token label");
    check(strcmp(getCardSN(), "") == 0, "no card number");
    check(getCardType() == 0, "no card type");

    check(hash((const unsigned char *)"abc", 3, 1) == 0, "hash");
    check(getHashedData() != NULL && strcmp(getHashedData(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=") == 0,
          "digest through the library's own base64_encode");
    return failures == 0 ? 0 : 1;
}
