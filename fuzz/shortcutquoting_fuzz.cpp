// Shortcut values, any bytes (cut at NUL bytes into the launcher path and its arguments): what
// the script and the desktop file hand to the launcher is read back as a shell and the desktop
// read it, and must be the very same arguments.
#include <glib.h>

#include "core/arguments.h"
#include "desktop/shortcutformat.h"
#include "fuzzsupport.h"

namespace {

std::vector<std::string> shellWords(const char* line)
{
    std::vector<std::string> words;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(line, nullptr, &parsed, nullptr))
        abort();
    for (gchar** word = parsed; *word != nullptr; ++word)
        words.emplace_back(*word);
    g_strfreev(parsed);
    return words;
}

// The script's command line, the one after its two header lines.
std::vector<std::string> scriptArguments(const std::string& script)
{
    const size_t start = script.find('\n', script.find('\n') + 1) + 1;
    return shellWords(script.substr(start, script.find('\n', start) - start).c_str());
}

// As the desktop reads an Exec line: the key's escapes, then the quoting, then "%%" is one "%";
// any other field code would be expanded, so none may be there.
std::vector<std::string> desktopArguments(const std::string& desktop)
{
    GKeyFile* file = g_key_file_new();
    if (!g_key_file_load_from_data(file, desktop.data(), desktop.size(), G_KEY_FILE_NONE, nullptr))
        abort();
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (exec == nullptr)
        abort();
    std::vector<std::string> arguments = shellWords(exec);
    g_free(exec);
    g_key_file_free(file);
    for (std::string& argument : arguments) {
        std::string expanded;
        for (size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] == '%' && (i + 1 == argument.size() || argument[++i] != '%'))
                abort();
            expanded += argument[i];
        }
        argument = expanded;
    }
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> values = splitAtNul(inputText(data, size));
    for (const std::string& value : values) {
        if (holdsControlCharacter(value) || !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
            return 0;  // refused before any shortcut is written
    }
    const std::string target = values.front();
    const std::vector<std::string> arguments(values.begin() + 1, values.end());
    std::vector<std::string> expected = values;
    expected.emplace_back("-gui");
    if (scriptArguments(shortcutScriptText(target, arguments)) != expected)
        abort();
    if (desktopArguments(shortcutDesktopText("name", target, arguments, "/folder")) != expected)
        abort();
    // The extra arguments typed for a shortcut are split the same way.
    std::string typed;
    for (const std::string& argument : arguments)
        typed += " " + shellQuote(argument);
    if (!arguments.empty() && shellWords(typed.c_str()) != arguments)
        abort();
    return 0;
}
