// Whether the user's group is the user's alone: a group write bit is trusted only then.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Whom a run trusts besides root: the user, and the user's group only while that group is the
// user's alone.
struct TrustedIds {
    uid_t user = 0;
    gid_t group = 0;
    bool groupIsPrivate = false;
};

// What the user and group databases say of a run's group.
struct GroupFacts {
    // Empty when the user has no entry.
    std::string userName;
    gid_t userPrimaryGroup = 0;
    gid_t group = 0;
    std::string groupName;
    std::vector<std::string> members;
    // Whether another user's entry names the group as its primary group.
    bool primaryOfAnotherUser = false;
};

// A user-private group: the user's primary group, named like the user, with no other member.
bool isUserPrivateGroup(const GroupFacts& facts);

// This run's effective ids, with its group's privacy read from the databases.
TrustedIds runIds();
