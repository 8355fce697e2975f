// The tests' way of ending the servers and clients they start (Xvfb, its
// clients): a child that ends on SIGTERM ends by it; one that lets SIGTERM
// go unanswered is killed once the grace is over, and both are reaped.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/stop_child.h"

namespace {

using KovraRTC::test::StopChild;

// A child sleeping for a minute. SIGTERM is blocked across the fork, so
// that one sent at once waits until the child has chosen its answer (an
// ignored signal stays ignored across the exec): the outcome does not
// depend on how soon the signal comes.
pid_t StartSleeper(bool ignore_term) {
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

TEST(StopChildTest, EndsTheChildAndReapsIt) {
  struct Case {
    const char* name;
    bool ignore_term;
    int ended_by;
  } cases[] = {{"ends on SIGTERM", false, SIGTERM}, {"ignores SIGTERM", true, SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = StartSleeper(c.ignore_term);
    ASSERT_GT(pid, 0);
    const auto grace = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const int status = StopChild(pid, grace);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.ended_by);
    // SIGKILL comes only once the grace is over.
    if (c.ended_by == SIGKILL) {
      EXPECT_GE(took, grace);
    }
    // Reaped: no child of that pid is left to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(StopChildTest, NoPidSignalsNothing) {
  // kill(0, ...) and kill(-1, ...) would reach this process's group or every
  // process it may signal; the helper refuses them.
  EXPECT_EQ(StopChild(0), -1);
  EXPECT_EQ(StopChild(-1), -1);
}

}  // namespace
