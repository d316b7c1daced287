/*
 * Decides whether the run's effective group belongs to the user alone, so that a group write bit
 * can be trusted. readGroupFacts walks the whole group and password databases for that group's id,
 * and isUserPrivateGroup judges the facts gathered. runIds keeps the answer for the current
 * effective ids and reads the databases again only when those ids change.
 */
#include "runtime/usergroup.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

GroupFacts readGroupFacts(uid_t user, gid_t group)
{
    GroupFacts facts;
    facts.group = group;
    // With no passwd entry, userName stays empty, and isUserPrivateGroup then answers false.
    if (const struct passwd* entry = getpwuid(user); entry != nullptr) {
        facts.userName = entry->pw_name;
        facts.userPrimaryGroup = entry->pw_gid;
    }
    // Every entry, not getgrgid's first: an id given twice may list other members in its second.
    setgrent();
    for (const struct group* entry = getgrent(); entry != nullptr; entry = getgrent()) {
        if (entry->gr_gid != group)
            continue;
        GroupEntry& read = facts.entries.emplace_back(GroupEntry{entry->gr_name, {}});
        for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member)
            read.members.emplace_back(*member);
    }
    endgrent();
    setpwent();
    // The walk stops at the first account other than the user's whose primary group is this group.
    for (const struct passwd* entry = getpwent(); entry != nullptr && !facts.primaryOfAnotherUser;
         entry = getpwent())
        facts.primaryOfAnotherUser = entry->pw_gid == group && entry->pw_uid != user;
    endpwent();
    return facts;
}

}  // namespace

bool isUserPrivateGroup(const GroupFacts& facts)
{
    const auto isUser = [&facts](const std::string& member) { return member == facts.userName; };
    const auto listsOnlyTheUser = [&isUser](const GroupEntry& entry) {
        return std::all_of(entry.members.begin(), entry.members.end(), isUser);
    };
    // Example: user "ann" with primary group 1000, whose first entry for 1000 is named "ann" and
    // lists no one or only "ann", gives true. A second entry for 1000 that lists "bob", or another
    // account with primary group 1000, gives false.
    return !facts.userName.empty() && facts.userPrimaryGroup == facts.group && !facts.entries.empty() &&
           facts.entries.front().name == facts.userName &&
           std::all_of(facts.entries.begin(), facts.entries.end(), listsOnlyTheUser) && !facts.primaryOfAnotherUser;
}

TrustedIds runIds()
{
    // Read once for the ids the run has: the databases are walked whole.
    static TrustedIds known{static_cast<uid_t>(-1), static_cast<gid_t>(-1), false};
    const uid_t user = geteuid();
    const gid_t group = getegid();
    if (known.user != user || known.group != group)
        known = TrustedIds{user, group, isUserPrivateGroup(readGroupFacts(user, group))};
    return known;
}
