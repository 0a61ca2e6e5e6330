// A child of fork() inherits the memory of the SDK's threads but none of the threads: its exit
// must leave them alone, and the parent's exit still ends them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "service/ExitingProcess.h"

namespace {

bool g_forkedChild = false;

}  // namespace

// The leak check of a sanitizer build asks this at exit. A forked child holds the memory of its
// parent's threads, which none of its own reaches: it would count as leaked.
extern "C" int __lsan_is_turned_off() {
    return g_forkedChild ? 1 : 0;
}

namespace {

// Runs in a process of its own: the service and the link up, a forked child that exits (its
// status is this process's exit code), then this process's own exit.
void ForkAChildThatExits() {
    static exiting_process::ChildWorld* world = new exiting_process::ChildWorld();
    if (!exiting_process::StartTheLink(*world)) {
        std::exit(3);
    }
    const pid_t child = fork();
    if (child == 0) {
        g_forkedChild = true;
        std::exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::exit(4);
    }
    if (!WIFEXITED(status)) {
        std::exit(10 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }
    std::exit(WEXITSTATUS(status));
}

}  // namespace

TEST(ForkExitTest, AForkedChildExitsNormallyAndSoDoesItsParent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ForkAChildThatExits(), ::testing::ExitedWithCode(0), "");
}
