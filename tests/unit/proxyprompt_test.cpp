#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/launchparams.h"
#include "desktop/proxyprompt.h"

namespace {

struct PromptRun {
    std::string shown;   // standard output
    std::string answer;  // "answer|proxyUser|proxyPassword"
};

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Without a display the prompts are at the terminal: standard input is fed `typed`.
PromptRun askInChild(const std::string& user, const std::string& password, const std::string& typed)
{
    int input[2];
    int output[2];
    int report[2];
    if (pipe(input) != 0 || pipe(output) != 0 || pipe(report) != 0)
        return {};
    if (write(input[1], typed.data(), typed.size()) != ssize_t(typed.size()))
        return {};
    close(input[1]);
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        LaunchParams params;
        params.proxy.proxyUser = user;
        params.proxy.proxyPassword = password;
        const int answer = askProxyCredentials(params);
        const std::string text =
            std::to_string(answer) + "|" + params.proxy.proxyUser + "|" + params.proxy.proxyPassword;
        fflush(stdout);
        _exit(write(report[1], text.data(), text.size()) < 0 ? 3 : 0);
    }
    close(input[0]);
    close(output[1]);
    close(report[1]);
    PromptRun run{drain(output[0]), drain(report[0])};
    waitpid(child, nullptr, 0);
    return run;
}

}  // namespace

TEST(ProxyCredentials, TerminalPrompts)
{
    const std::string askName = "Please enter Proxy Username: ";
    const std::string askPassword = "Please enter Proxy password: ";
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        std::string typed;
        std::string shown;
        std::string answer;
    };
    const Case cases[] = {
        {"nothing known", "", "", "pu\npp\n", askName + askPassword + "\n", "1|pu|pp"},
        {"name known", "known", "", "pp\n", askPassword + "\n", "1|known|pp"},
        // Complete credentials are the ones the proxy refused: both are asked for again.
        {"refused", "old", "oldpw", "pu\npp\n", askName + askPassword + "\n", "1|pu|pp"},
        {"empty name", "", "", "\npp\n", askName, "2||"},
        {"empty password keeps the name", "", "", "pu\n\n", askName + askPassword + "\n", "2|pu|"},
        {"end of input", "", "", "", askName, "2||"},
    };
    for (const Case& c : cases) {
        const PromptRun run = askInChild(c.user, c.password, c.typed);
        EXPECT_EQ(run.shown, c.shown) << c.name;
        EXPECT_EQ(run.answer, c.answer) << c.name;
    }
}
