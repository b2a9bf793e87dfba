#include "runlift/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"

namespace runlift {
namespace {

// Every catchable signal that would end the process is a stop, named in the
// record; each is raised in a child that takes the stop signals as runlift
// does, and must leave it running with the signal pending.
TEST(StopSignals, EveryCatchableTerminatingSignalIsAStop) {
  const struct {
    int number;
    std::string name;
  } cases[] = {
      {SIGTERM, "SIGTERM"},
      {SIGHUP, "SIGHUP"},
      {SIGINT, "SIGINT"},
      {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},
      {SIGALRM, "SIGALRM"},
      {SIGXCPU, "SIGXCPU"},
      {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"},
      {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},
      {SIGRTMIN, "signal " + std::to_string(SIGRTMIN)},
      {SIGRTMAX, "signal " + std::to_string(SIGRTMAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ChildResult child = test_support::run_in_child([&] {
      if (!receive_stop_signals().empty()) std::_Exit(10);
      ::raise(c.number);
      std::printf("%s", stopped_text(stop_signal()).c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(child.exit_status, 0) << child.err;
    EXPECT_EQ(child.out, "Stopped by " + c.name);
  }
}

// A signal ignored when the program starts (nohup, a caller ignoring
// Ctrl-C) stays ignored: it neither stops the run nor masks a later stop.
TEST(StopSignals, ASignalIgnoredAtEntryStaysIgnored) {
  for (int ignored : {SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(ignored);
    test_support::ChildResult child = test_support::run_in_child([&] {
      ::signal(ignored, SIG_IGN);
      if (!receive_stop_signals().empty()) std::_Exit(10);
      ::raise(ignored);
      std::printf("%d ", stop_signal());
      ::raise(SIGTERM);
      std::printf("%s", stopped_text(stop_signal()).c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(child.exit_status, 0) << child.err;
    EXPECT_EQ(child.out, "0 Stopped by SIGTERM");
  }
}

}  // namespace
}  // namespace runlift
