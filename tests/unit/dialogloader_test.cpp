/*
 * Checks two parts of dialog loading. displayMayOpen decides, from DISPLAY and the command line,
 * whether a display may open. openDialogLibrary must return null for bytes that are not a shared
 * library and log the reason.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capturedlog.h"
#include "desktop/dialogloader.h"

TEST(DialogLoading, ADisplayMayOpenWithDisplaySetOrAGtkOption)
{
    struct Case {
        const char* display;  // null: unset
        std::vector<std::string> arguments;
        bool mayOpen;
    };
    // An empty DISPLAY counts the same as an unset one. A --display= or --sync option allows
    // opening without DISPLAY. A bare "--", whether it leads the arguments or stands as an
    // option's value, does not.
    const Case cases[] = {
        {nullptr, {"-version"}, false},
        {"", {"-version"}, false},
        {":0", {"-version"}, true},
        {nullptr, {"--display=:3", "-version"}, true},
        {nullptr, {"--", "zem12://site/launch"}, false},
        {nullptr, {"-action", "launch", "-url", "--"}, false},
        {nullptr, {"-action", "launch", "--sync"}, true},
    };
    for (const Case& c : cases) {
        if (c.display != nullptr)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        // The vector is built like main's argv: the program name first and a null entry last. That
        // null is left out of the count passed as argc, hence the size minus one.
        std::vector<char*> argv{const_cast<char*>("zemlauncher")};
        for (const std::string& argument : c.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(displayMayOpen(static_cast<int>(argv.size()) - 1, argv.data()), c.mayOpen)
            << (c.display ? c.display : "(unset)") << " " << c.arguments[0];
    }
}

TEST(DialogLoading, BytesThatAreNoLibraryAreRefusedWithTheReasonLogged)
{
    // The captured log is read after the call to find the refusal message.
    const CapturedLog log;
    const unsigned char junk[] = "not a shared library";
    EXPECT_EQ(openDialogLibrary(junk, sizeof junk), nullptr);
    EXPECT_NE(log.text().find("Could not load the dialogs: "), std::string::npos) << log.text();
}
