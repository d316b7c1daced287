/*
 * Given the transfer's TLS context, turns on legacy renegotiation there and aborts the transfer
 * unless the option reads back as set.
 */
#include <openssl/ssl.h>

#include "server/callbacks.h"

CURLcode sslContextCallback(CURL*, void* tlsContext, void*)
{
    auto* context = static_cast<SSL_CTX*>(tlsContext);
    const uint64_t options = SSL_CTX_set_options(context, SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
    return (options & SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION) != 0 ? CURLE_OK : CURLE_ABORTED_BY_CALLBACK;
}
