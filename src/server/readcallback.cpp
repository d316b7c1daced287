#include "core/launchparams.h"
#include "server/callbacks.h"

size_t curlReadCallback(char* buffer, size_t size, size_t count, void*)
{
    return takeRequestBody(getLaunchParams().requestBody, buffer, size * count);
}
