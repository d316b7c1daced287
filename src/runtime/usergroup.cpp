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
    if (const struct passwd* entry = getpwuid(user); entry != nullptr) {
        facts.userName = entry->pw_name;
        facts.userPrimaryGroup = entry->pw_gid;
    }
    if (const struct group* entry = getgrgid(group); entry != nullptr) {
        facts.groupName = entry->gr_name;
        for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member)
            facts.members.emplace_back(*member);
    }
    setpwent();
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
    return !facts.userName.empty() && facts.userPrimaryGroup == facts.group && facts.groupName == facts.userName &&
           std::all_of(facts.members.begin(), facts.members.end(), isUser) && !facts.primaryOfAnotherUser;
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
