/*
 * Gives each OpenSSL handle type a std::unique_ptr alias that frees it through the matching
 * OpenSSL free function when the owner goes out of scope, so code can hold keys, certificates and
 * buffers without explicit cleanup.
 */
#pragma once

// Owners of OpenSSL handles. Include only from .cc files.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/handles.h"

namespace senlo::platform {

// OPENSSL_free is a macro, so it is wrapped in a real function that can be a template argument;
// both OpenSslBytes and OpenSslText free through it.
inline void FreeOpenSslBytes(void* p) { OPENSSL_free(p); }
// sk_X509_pop_free frees every certificate in the stack and then the stack, so an X509Stack owns
// its certificates too.
inline void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }

using Bio = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;
using EvpPkey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using X509Cert = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509Stack = std::unique_ptr<STACK_OF(X509), FreeWith<FreeX509Stack>>;
using X509Sig = std::unique_ptr<X509_SIG, FreeWith<X509_SIG_free>>;
using Pkcs8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeWith<PKCS8_PRIV_KEY_INFO_free>>;
using OpenSslBytes = std::unique_ptr<unsigned char, FreeWith<FreeOpenSslBytes>>;
using OpenSslText = std::unique_ptr<char, FreeWith<FreeOpenSslBytes>>;

}  // namespace senlo::platform
