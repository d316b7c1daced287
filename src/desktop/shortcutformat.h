// The texts of a shortcut: its launcher arguments, and the script and desktop-file forms that
// hand each argument to the launcher unchanged, however it is spelled.
#pragma once

#include <string>
#include <vector>

struct LaunchParams;

// The launcher arguments of a shortcut, "-gui" not included. False, with `refusal` naming the
// reason (a constant), when a value holds a control character or the extra arguments are not well
// quoted.
bool shortcutArguments(const LaunchParams& params, std::vector<std::string>& arguments, const char*& refusal);

// A line break, tab or other control character: no shortcut form can carry it safely.
bool holdsControlCharacter(const std::string& text);

// One argument of an Exec line, quoted by the desktop-entry rules and escaped as a key value.
std::string desktopExecQuote(const std::string& argument);

std::string shortcutScriptText(const std::string& target, const std::vector<std::string>& arguments);
std::string shortcutDesktopText(const std::string& name, const std::string& target,
                                const std::vector<std::string>& arguments, const std::string& targetFolder);

// The folder two levels above the launcher (the one that holds "icons"); empty without a "/".
std::string shortcutTargetFolder(const std::string& target);
// Whether the text ends with the extension, compared without regard to case.
bool hasExtension(const std::string& text, const char* extension);
// The position of the last "/", -1 when there is none.
int findLastSlash(const std::string& text);
