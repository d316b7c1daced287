#include "desktop/messagebox.h"

#include <cstdio>

uint8_t guiAvailable = 0;

int showMessageBox(LaunchParams*, int, int yesNo, int toStderr, const std::string& text)
{
    fprintf(toStderr ? stderr : stdout, "\n%s\n", text.c_str());
    return yesNo ? 7 : 1;
}
