/*
 * Hands libcurl the request body: takeRequestBody copies up to size times count bytes.
 */
#include "server/callbacks.h"
#include "server/transfer.h"

size_t curlReadCallback(char* buffer, size_t size, size_t count, void* userData)
{
    return takeRequestBody(*static_cast<RequestBody*>(userData), buffer, size * count);
}
