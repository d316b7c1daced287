/*
 * Passes each piece libcurl receives into the reply buffer given as its user data.
 */
#include "server/callbacks.h"
#include "server/transfer.h"

size_t curlWriteCallback(char* data, size_t size, size_t count, void* userData)
{
    return appendReply(*static_cast<ReplyBuffer*>(userData), data, size * count);
}
