#pragma once
// unique_ptr types for the OpenSSL objects the server holds, each freed with
// its own OpenSSL free function.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "orvane/OpenSslPtr.h"

using SslCtxPtr = orvane::OsslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = orvane::OsslPtr<SSL, SSL_free>;
using BioPtr = orvane::OsslPtr<BIO, BIO_free>;
using X509Ptr = orvane::OsslPtr<X509, X509_free>;
using EvpPkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
