// Start-up: one process start becomes one run of the launcher.
#pragma once

int launcherMain(int argc, char** argv);
void showVersionAndUsage();
