// Running part of a test as another user, in a child process, to see what that user's run does.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tempfolder.h"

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

// The folder `name` (a path below `temp`), it and every folder on the way made user `uid`'s own
// with mode 0755, in `temp`, which every user may then pass through: private to that user.
inline std::string folderOfUser(const TempFolder& temp, const std::string& name, uid_t uid)
{
    chmod(temp.path.c_str(), 0711);
    std::filesystem::path folder = temp.path;
    for (const std::filesystem::path& part : std::filesystem::path(name)) {
        folder /= part;
        std::filesystem::create_directory(folder);
        chmod(folder.c_str(), 0755);
        chown(folder.c_str(), uid, uid);
    }
    return folder.string();
}
