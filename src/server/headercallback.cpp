/*
 * Forwards libcurl's reply header lines and its pre-request signal to the ReplyHeaders record
 * passed as user data.
 */
#include "server/callbacks.h"
#include "server/transfer.h"

size_t curlHeaderCallback(char* data, size_t size, size_t count, void* userData)
{
    noteReplyHeaderLine(*static_cast<ReplyHeaders*>(userData), std::string_view(data, size * count));
    return size * count;
}

int curlRequestCallback(void* userData, char*, char*, int, int)
{
    noteRequestSent(*static_cast<ReplyHeaders*>(userData));
    return CURL_PREREQFUNC_OK;
}
