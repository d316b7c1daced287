// The message box window, made transient for the dialog that is running.
#pragma once

#include <string>

// Answers 1 (OK), or 6 (Yes) and 7 (No, Escape, closed) for a question; `text` is shown as it
// stands.
int showMessageBoxWindow(int warning, int yesNo, const std::string& text);
