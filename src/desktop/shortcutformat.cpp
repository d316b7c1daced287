/*
 * Builds the launcher's command line for a shortcut and renders it as a bash script or as
 * desktop-file text. shortcutArguments fixes the action, URL and profile, adds one authentication
 * form, then the user's extra words, and refuses any control character. The script quotes each
 * word with shellQuote, while the desktop Exec line uses desktopExecQuote, which adds field-code
 * and key-value escaping.
 */
#include "desktop/shortcutformat.h"

#include <cstring>
#include <glib.h>

#include "core/arguments.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"

namespace {

// Written as typed into the dialog or after "-commandmacro": words split like a shell does, but
// nothing expanded.
bool splitExtraArguments(const std::string& text, std::vector<std::string>& words)
{
    // Empty or blank text adds nothing and succeeds; g_shell_parse_argv would report such text as
    // an error.
    if (text.find_first_not_of(" \t") == std::string::npos)
        return true;
    gchar** parsed = nullptr;
    // Unbalanced quotes make parsing fail and nothing is appended; otherwise the words follow the
    // arguments already present.
    if (!g_shell_parse_argv(text.c_str(), nullptr, &parsed, nullptr))
        return false;
    for (gchar** word = parsed; *word != nullptr; ++word)
        words.emplace_back(*word);
    g_strfreev(parsed);
    return true;
}

// Only the first set form counts (Kerberos, header, basic, API key). Header lines are joined as
// "[a][b]", and basic auth without a user name adds nothing.
void appendAuthentication(const LaunchParams& params, std::vector<std::string>& arguments)
{
    if (params.credentials.kerberosAuth) {
        arguments.emplace_back("-k");
    } else if (params.credentials.headerAuth) {
        if (params.credentials.headerAuthLines.empty())
            return;
        std::string lines;
        for (const std::string& line : params.credentials.headerAuthLines)
            lines += "[" + line + "]";
        arguments.insert(arguments.end(), {"-headerauth", lines});
    } else if (params.credentials.basicAuth) {
        if (!params.credentials.userName.empty())
            arguments.insert(arguments.end(), {"-username", params.credentials.userName});
    } else if (!params.credentials.apiKey.empty()) {
        arguments.insert(arguments.end(), {"-keyauth", params.credentials.apiKey});
    }
}

// A key value of a desktop file keeps a backslash only as "\\".
std::string escapeKeyValue(const std::string& text)
{
    // For example, a\b becomes a\\b.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string joinArguments(const std::vector<std::string>& arguments, std::string (*quote)(const std::string&))
{
    std::string line;
    // Each argument is preceded by a space, so the line can follow the target directly.
    for (const std::string& argument : arguments)
        line += " " + quote(argument);
    return line;
}

}  // namespace

bool holdsControlCharacter(const std::string& text)
{
    for (const char c : text) {
        // Bytes below 0x20 and DEL are refused; bytes of 0x80 and above, as in UTF-8 text, pass.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

bool shortcutArguments(const LaunchParams& params, std::vector<std::string>& arguments, const char*& refusal)
{
    // The base arguments are replaced outright, and the final check covers them too, URL and
    // profile included.
    arguments = {"-action", "launch", "-url", params.site.serverUrl, "-profileid", params.selections.profileId};
    appendAuthentication(params, arguments);
    if (params.credentials.noAuthFirst)
        arguments.emplace_back("-na");
    if (!splitExtraArguments(params.storage.shortcutExtraArguments, arguments)) {
        refusal = "the additional parameters are not well quoted";
        return false;
    }
    for (const std::string& argument : arguments) {
        if (holdsControlCharacter(argument)) {
            refusal = "a value holds a control character";
            return false;
        }
    }
    return true;
}

std::string desktopExecQuote(const std::string& argument)
{
    // "%" opens a field code anywhere in an Exec line, quoted or not.
    std::string text;
    // Three layers apply in order: Exec quoting, then doubling of every "%", then key-value
    // escaping. A quoted argument x"y becomes "x\"y" and is finally written as "x\\"y".
    if (isPlainWord(argument)) {
        text = argument;
    } else {
        text = "\"";
        for (const char c : argument) {
            if (strchr("\"`$\\", c) != nullptr)
                text += '\\';
            text += c;
        }
        text += "\"";
    }
    replaceAll(text, "%", "%%");
    return escapeKeyValue(text);
}

std::string shortcutScriptText(const std::string& target, const std::vector<std::string>& arguments)
{
    std::string text;
    // The script runs the quoted target with the arguments and a final -gui.
    formatString(text, "#!/usr/bin/env bash\n# Created by zemlauncher\n%s%s -gui\n\n", shellQuote(target).c_str(),
                 joinArguments(arguments, shellQuote).c_str());
    return text;
}

std::string shortcutDesktopText(const std::string& name, const std::string& target,
                                const std::vector<std::string>& arguments, const std::string& targetFolder)
{
    // No MimeType line: a per-profile shortcut must not take the launch-URL schemes over.
    std::string text;
    // Name, Exec and Icon values are escaped for a key value, and the icon path is taken below the
    // folder from shortcutTargetFolder.
    formatString(text,
                 "#!/usr/bin/env xdg-open\n[Desktop Entry]\nEncoding=UTF-8\nVersion=1.0\nType=Application\n"
                 "Name=%s\nExec=%s%s -gui\nComment=ZEM Client Launcher 12\nIcon=%s/icons/zemlauncher.128.png\n"
                 "Terminal=false\nCategories=Application;Network;\nNoDisplay=false\n\n",
                 escapeKeyValue(name).c_str(), desktopExecQuote(target).c_str(),
                 joinArguments(arguments, desktopExecQuote).c_str(), escapeKeyValue(targetFolder).c_str());
    return text;
}

// Drops the last two path parts: "/opt/z/bin/l" → "/opt/z/bin" → "/opt/z". A target without any
// slash gives "".
std::string shortcutTargetFolder(const std::string& target)
{
    if (findLastSlash(target) < 0)
        return "";
    std::string folder = target;
    for (int cut = 0; cut < 2; ++cut) {
        const int slash = findLastSlash(folder);
        if (slash >= 0)
            folder.resize(static_cast<size_t>(slash));
    }
    return folder;
}

int findLastSlash(const std::string& text)
{
    const size_t slash = text.rfind('/');
    // -1 stands for no slash, so callers can add 1 and get the start of the last part.
    return slash == std::string::npos ? -1 : static_cast<int>(slash);
}

bool hasExtension(const std::string& text, const char* extension)
{
    const size_t length = strlen(extension);
    // The comparison ignores case and needs the text to be at least as long as the extension.
    return text.size() >= length && compareNoCase(text.c_str() + text.size() - length, extension) == 0;
}
