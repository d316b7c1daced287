// The functions libcurl calls during a transfer. Each finds its data in the user-data pointer
// that the set-up gives libcurl: the ReplyBuffer (write), the ReplyHeaders (header, request), the
// RequestBody (read) and the TraceState (trace) of the run's Transfer; the TLS context set-up
// needs none.
#pragma once

#include <cstddef>
#include <curl/curl.h>

size_t curlWriteCallback(char* data, size_t size, size_t count, void* userData);
size_t curlHeaderCallback(char* data, size_t size, size_t count, void* userData);
// Called as each request of a transfer (a redirect's included) is about to go out: the
// ReplyHeaders then await a reply.
int curlRequestCallback(void* userData, char* primaryAddress, char* localAddress, int primaryPort, int localPort);
size_t curlReadCallback(char* buffer, size_t size, size_t count, void* userData);
CURLcode sslContextCallback(CURL* curl, void* tlsContext, void* userData);
int curlDebugTrace(CURL* curl, curl_infotype type, char* data, size_t size, void* userData);
