// Every unit test starts from the process state that the one before it found: the environment,
// the current folder, the log's path, level and prefix and the interaction table are saved
// before each test and put back after it, and what a test's run learnt of the processes' locks
// is forgotten, so the tests pass in any order in one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/interaction.h"
#include "core/log.h"
#include "desktop/dialogloader.h"
#include "runtime/lockholder.h"
#include "runtime/storagefolders.h"
#include "environmentsnapshot.h"
#include "tempfolder.h"

namespace {

struct RunState {
    std::vector<std::string> environment;
    std::string folder;
    std::string logPath;
    long logLevel = 0;
    std::string logPrefix;
    Interaction interaction{};
};

RunState takeRunState()
{
    RunState state;
    state.environment = environmentSnapshot();
    state.folder = currentFolder();
    state.logPath = launcherLog().path;
    state.logLevel = launcherLog().level;
    state.logPrefix = launcherLog().prefix;
    state.interaction = interaction();
    return state;
}

void restoreRunState(const RunState& state)
{
    clearenv();
    for (const std::string& entry : state.environment) {
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
    if (!state.folder.empty() && chdir(state.folder.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << state.folder;
    launcherLog().path = state.logPath;
    launcherLog().level = state.logLevel;
    launcherLog().prefix = state.logPrefix;
    setInteraction(state.interaction);
    runProcessLocks() = ProcessLocks();
}

class RunStateKeeper : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { saved_ = takeRunState(); }
    void OnTestEnd(const testing::TestInfo&) override { restoreRunState(saved_); }

    RunState saved_;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // What the code under test writes into "the home folder", its log first, goes to a home of
    // the run's own, never into the real one.
    const TempFolder home;
    setenv("HOME", home.path.c_str(), 1);
    launcherLog().path = defaultLogPath();
    setLogFolderOpener(openLogFolder);
    // The tests link the dialogs rather than loading them.
    setDialogSource(zemDialogTable);
    testing::UnitTest::GetInstance()->listeners().Append(new RunStateKeeper);
    return RUN_ALL_TESTS();
}
