/*
 * Checks names from outside before they become file paths: one component against a fixed character
 * set, or a relative path component by component.
 */
#include "runtime/pathnames.h"

#include "core/texthelpers.h"

namespace {

bool isNameCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

bool isSafePathComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        // Any byte outside ASCII letters, digits and ".", "_", "-" refuses the whole name.
        if (!isNameCharacter(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool isSafeRelativePath(const std::string& path)
{
    // A NUL would cut the path short once it is passed as a C string.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    for (const std::string& component : split(path, "/")) {
        if (component.empty() || component == "..")
            return false;
    }
    return true;
}
