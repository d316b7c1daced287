#include "core/launchparams.h"
#include "server/callbacks.h"

size_t curlWriteCallback(char* data, size_t size, size_t count, void*)
{
    return appendReply(getLaunchParams().reply, data, size * count);
}
