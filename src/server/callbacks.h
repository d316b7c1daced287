// The functions libcurl calls during a transfer; they find the run's state through
// getLaunchParams, so the user data they are given is not used.
#pragma once

#include <cstddef>
#include <curl/curl.h>

size_t curlWriteCallback(char* data, size_t size, size_t count, void* userData);
size_t curlReadCallback(char* buffer, size_t size, size_t count, void* userData);
CURLcode sslContextCallback(CURL* curl, void* tlsContext, void* userData);
int curlDebugTrace(CURL* curl, curl_infotype type, char* data, size_t size, void* userData);
