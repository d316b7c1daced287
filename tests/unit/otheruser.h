// Running part of a test as another user, in a child process, to see what that user's run does.
#pragma once

#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a child process with all its ids set to `uid`; the answer is the child's exit
// status (100 when the ids could not be set).
inline int runAs(uid_t uid, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0 ? body() : 100);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}
