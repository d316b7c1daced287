/*
 * Checks that text bound for a terminal has control characters replaced by "?" while tab, line
 * feed, a carriage return directly before a line feed, valid UTF-8 and stray high bytes pass
 * through. The first two tests drive terminalSafeText directly. The last two follow text through
 * the printing paths. printSiteList writes a masked, made-safe list to stdout and, only when
 * verbose, logs the masked list with its raw escapes. printAndLog and showMessageBox with the GUI
 * turned off show the same masked, safe text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capturedlog.h"
#include "core/launchparams.h"
#include "core/message.h"
#include "core/terminaltext.h"
#include "desktop/guistate.h"
#include "desktop/messagebox.h"
#include "secretspastbounds.h"

TEST(TerminalText, ControlCharactersBecomeQuestionMarks)
{
    // A whole encoded control becomes one "?", whether it is one byte or a two-byte UTF-8 C1
    // sequence. A lead byte that starts no valid sequence is kept, and each byte after it is
    // judged alone. That is why "\xe0\x80\x9b" keeps "\xe0" and turns each raw C1 byte into its
    // own "?".
    struct Case {
        const char* name;
        std::string text;
        std::string safe;
    } cases[] = {
        {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
        {"clear screen (ESC, CSI)", "x\x1b[2J\x1b[H", "x?[2J?[H"},
        {"clipboard (OSC 52) ended by BEL", "\x1b]52;c;aGk=\x07", "?]52;c;aGk=?"},
        {"carriage return, backspace, DEL", "ok\r\bfake\x7f", "ok??fake?"},
        {"line end of carriage return and line feed", "one\r\ntwo\r", "one\r\ntwo?"},
        {"C1 CSI in UTF-8 and raw", "\xc2\x9b" "2J \x9b" "2J \xc2\x85", "?2J ?2J ?"},
        {"raw byte after a broken sequence", "\xe2\x9b", "\xe2?"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        {"Latin-1 byte kept", "caf\xe9", "caf\xe9"},
        {"overlong form of ESC", "\xc0\x9b", "\xc0?"},
        {"overlong three-byte form of ESC", "a\xe0\x80\x9b[31mb", "a\xe0??[31mb"},
        {"zero byte", std::string("a\0b", 3), "a?b"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure, since the loop alone would not say which
        // row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalSafeText(c.text), c.safe);
    }
}

// Marks, embeddings, overrides and isolates reorder what stands around them on the screen.
TEST(TerminalText, BidirectionalControlsBecomeQuestionMarks)
{
    // These characters sit just outside the removed ranges, as the case name lists, so a range
    // drawn one too wide makes this case fail.
    const std::string kNeighbours = "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\xa8";
    // Right-to-left letters without any control are ordinary text and must come out unchanged.
    const std::string kHebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
    struct Case {
        const char* name;
        std::string text;
        std::string safe;
    } cases[] = {
        {"right-to-left override hiding an extension", "photo\xe2\x80\xaegpj.exe", "photo?gpj.exe"},
        {"embeddings and overrides U+202A to U+202E",
         "\xe2\x80\xaa" "a\xe2\x80\xab" "b\xe2\x80\xac" "c\xe2\x80\xad" "d\xe2\x80\xae", "?a?b?c?d?"},
        {"isolates U+2066 to U+2069", "\xe2\x81\xa6" "a\xe2\x81\xa7" "b\xe2\x81\xa8" "c\xe2\x81\xa9", "?a?b?c?"},
        {"left-to-right and right-to-left marks", "a\xe2\x80\x8e" "b\xe2\x80\x8f", "a?b?"},
        {"Arabic letter mark", "x\xd8\x9c" "y", "x?y"},
        {"neighbours kept: zero width joiner, U+202F, U+2065, U+206A, an Arabic letter", kNeighbours, kNeighbours},
        {"Hebrew text without controls kept", kHebrew, kHebrew},
        {"override cut short is no override", "a\xe2\x80", "a\xe2?"},
    };
    // A three-byte control becomes a single "?". A sequence cut off after two bytes is no control,
    // so its lead byte stays and the raw continuation byte becomes "?".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalSafeText(c.text), c.safe);
    }
}

TEST(TerminalText, PrintedListKeepsItsFormMaskedAsItsLogCopy)
{
    LaunchParams params;
    params.credentials.password = "Pa55word!";
    // The list holds the password and a clear-screen escape. Both outputs mask the nine-character
    // password as exactly eight asterisks, so the mask does not reveal its length.
    const std::string list = "[{\"id\":\"n-1\",\"echo\":\"Pa55word!\",\"t\":\"\x1b[2J\"}]";
    // Stdout is identical in both passes. The log gets a copy only when verbose, and that copy
    // keeps the raw ESC byte because only the terminal copy is made safe.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        CapturedLog log;
        params.flags.verbose = verbose;
        testing::internal::CaptureStdout();
        printSiteList(params, list);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[{\"id\":\"n-1\",\"echo\":\"********\",\"t\":\"?[2J\"}]\n");
        EXPECT_EQ(log.bytes(), verbose ? "[{\"id\":\"n-1\",\"echo\":\"********\",\"t\":\"\x1b[2J\"}]" : "");
    }
}

// A terminal and a message box show a message made safe and masked as the log masks it: a URL's
// password hidden, and past the masking bounds every value, while the words still say what happened.
TEST(TerminalText, AMessageIsShownSafeAndMaskedAsTheLogHasIt)
{
    // The first value carries an escape and the URL carries a password. The trailing newline
    // passes into both the terminal and log text.
    const Message message = formatMessage("Session %s is in state %d at %s\n", "s-1\x1b[2J", 3, "http://u:pw@h/");
    for (const bool pastBounds : {false, true}) {
        SCOPED_TRACE(pastBounds);
        // The optional makes SecretsPastBounds exist only in the second pass. The expected outputs
        // show that its presence during the calls switches on full masking.
        std::optional<SecretsPastBounds> secrets;
        if (pastBounds)
            secrets.emplace();
        // Past the bounds both text values become eight asterisks while the number 3 stays.
        // Otherwise only the URL password is masked, and ESC becomes "?".
        const std::string shown = pastBounds ? "Session ******** is in state 3 at ********\n"
                                             : "Session s-1?[2J is in state 3 at http://u:********@h/\n";
        CapturedLog log;
        testing::internal::CaptureStdout();
        printAndLog(message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), shown);
        // The log is masked like the terminal but keeps the raw ESC. Past the bounds it matches
        // the shown text exactly.
        EXPECT_EQ(log.text(), pastBounds ? shown : "Session s-1\x1b[2J is in state 3 at http://u:********@h/\n");

        // guiAvailable is a global. It is saved and restored so later tests see it unchanged, and
        // EXPECT rather than ASSERT lets the restore always run. With it at zero, showMessageBox
        // writes the shown text to stderr with a newline on either side and returns 1.
        const uint8_t savedGui = guiAvailable;
        guiAvailable = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(showMessageBox(nullptr, 1, 0, 1, message), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n" + shown + "\n");
        guiAvailable = savedGui;
    }
}
