#include "core/run/startup.h"
#include "core/version.h"
#include "desktop/dialogloader.h"

// The version marker that a launcher reads from another launcher's file: it must stand in
// the executable exactly once and survive optimisation and strip.
extern "C" __attribute__((used)) const char zemVersionMarker[] = "ZEM_VERSION_IDENT=" ZEM_VERSION;

int main(int argc, char** argv)
{
    setDialogSource(openBuiltInDialogs);
    return launcherMain(argc, argv);
}
