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

// One entry of the group database.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// What the user and group databases say of a run's group.
struct GroupFacts {
    // Empty when the user has no entry.
    std::string userName;
    gid_t userPrimaryGroup = 0;
    gid_t group = 0;
    // Every group entry with the group's id, in the database's order: an id may be given to more
    // than one entry, and each entry's members are in the group.
    std::vector<GroupEntry> entries;
    // Whether another user's entry names the group as its primary group.
    bool primaryOfAnotherUser = false;
};

// A user-private group: the user's primary group, named like the user (its first entry), with no
// other member in any of its entries and no other account's primary group.
bool isUserPrivateGroup(const GroupFacts& facts);

// This run's effective ids, with its group's privacy read from the databases.
TrustedIds runIds();
