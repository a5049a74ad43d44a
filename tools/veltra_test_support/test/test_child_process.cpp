/*
 * Runs small system programs as real children and checks what ChildProcess and run_child() report
 * about their output, exit codes and signals, then checks that claimed test domains are exclusive.
 * Each test starts its own children; the first one also changes the signal state of the whole test
 * process and puts it back before it asserts.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <stdexcept>
#include <string>

#include "veltra_test_support/child_process.hpp"
#include "veltra_test_support/test_domain.hpp"

using veltra_test::ChildOptions;
using veltra_test::ChildProcess;

namespace
{

std::string status_field(const std::string & status, const std::string & name)
{
  // The leading newline ties the name to the start of a line. The 2 added to its length skips that
  // newline and the colon.
  const size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) {
    return "(missing)";
  }
  const size_t start = status.find_first_not_of(" \t", at + name.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

}  // namespace

// What a test inherits (SIGINT ignored in a background job) or sets up for itself must not
// reach the programs it starts, or their interrupt handling goes untested.
TEST(ChildProcess, StartsWithDefaultSignalsAndAnEmptyMask)
{
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {};
  struct sigaction old_quit {};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  const auto status = veltra_test::run_child({"cat", "/proc/self/status"});
  ChildProcess sleeper({"sleep", "30"});
  // With SIGINT at its default the sleep dies at once, giving 128 + 2 = 130. Had it inherited the
  // ignored disposition, it would sleep on.
  sleeper.signal(SIGINT);
  const int sleeper_status = sleeper.wait(std::chrono::seconds(30));

  // Restored before the first ASSERT, which returns from the test when it fails and would leave
  // later tests with these settings.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);

  ASSERT_EQ(status.status, 0) << status.err;
  // The mask has one bit per signal, lowest for signal 1: inherited ignores of SIGINT (2) and
  // SIGQUIT (3) would show as a final 6.
  EXPECT_EQ(status_field(status.out, "SigIgn"), "0000000000000000");
  EXPECT_EQ(status_field(status.out, "SigBlk"), "0000000000000000");
  EXPECT_EQ(sleeper_status, 128 + SIGINT);
  EXPECT_TRUE(sleeper.killedBy(SIGINT));
}

TEST(ChildProcess, CollectsBothStreamsFeedsInputAndReportsTheExitCode)
{
  ChildOptions options;
  options.feed_stdin = true;
  // One variable is new and one replaces an inherited value, so both ways of building the
  // environment are covered.
  options.environment = {{"VELTRA_CHILD_WORD", "pear"}, {"HOME", "/nonexistent"}};
  ChildProcess child(
    {"sh", "-c", "echo \"$VELTRA_CHILD_WORD $HOME\"; read line; echo \"got $line\" >&2; "
      "printf tail; exit 3"}, options);
  ASSERT_TRUE(child.waitForLine("pear /nonexistent"));
  child.send("apple\n");
  ASSERT_TRUE(child.waitForStderr("got apple"));
  // wait() also waits for both streams to end, so the exact comparisons below see the complete
  // output.
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(child.out(), "pear /nonexistent\ntail");
  EXPECT_EQ(child.err(), "got apple\n");
  // The unfinished last line counts once the output has ended.
  EXPECT_EQ(child.lines(), (std::vector<std::string>{"pear /nonexistent", "tail"}));
  EXPECT_FALSE(child.killedBy(SIGKILL));
}

TEST(ChildProcess, InputToAChildThatStoppedReadingDoesNotEndTheTest)
{
  ChildOptions options;
  options.feed_stdin = true;
  ChildProcess child({"true"}, options);
  ASSERT_EQ(child.wait(), 0);
  ChildProcess reader({"head", "-c", "1"}, options);
  // The write blocks on the full pipe until head exits, then fails; send() has to absorb the
  // SIGPIPE and close the input.
  reader.send(std::string(1 << 20, 'x'));  // more than a pipe holds; head leaves after one
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_EQ(reader.out(), "x");
}

TEST(ChildProcess, ABoundThatPassesKillsTheChild)
{
  ChildProcess child({"sleep", "30"});
  EXPECT_EQ(child.wait(std::chrono::seconds(1)), -1);
  EXPECT_EQ(kill(child.pid(), 0), -1);  // reaped: no such process any more
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError)
{
  try {
    // The path holds a slash, so PATH is not searched and the failure comes from exec in the
    // forked child, reported back to the constructor.
    ChildProcess child({"/nonexistent/veltra-program"});
    FAIL() << "started a program that does not exist";
  } catch (const std::runtime_error & e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/veltra-program"), std::string::npos);
  }
}

TEST(TestDomain, ClaimsAreExclusiveWithinAndAcrossProcesses)
{
  std::set<int> domains;
  for (int i = 0; i < 3; ++i) {
    const int domain = veltra_test::claim_test_domain();
    EXPECT_GE(domain, 1);
    EXPECT_LE(domain, 232);
    domains.insert(domain);
  }
  EXPECT_EQ(domains.size(), 3u);
  // Another process cannot take a domain this one holds.
  const char * tmp = std::getenv("TMPDIR");
  // This must be the path that claim_test_domain() locks; an empty TMPDIR counts as unset.
  const std::string lock = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
    "/veltra-test-domains/" + std::to_string(*domains.begin()) + ".lock";
  // With -n flock gives up at once instead of waiting, and -E makes 7 its code for a held lock.
  // Had it obtained the lock, true would have returned 0.
  EXPECT_EQ(veltra_test::run_child({"flock", "-n", "-E", "7", lock, "true"}).status, 7);
}
