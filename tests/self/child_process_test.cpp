// The helper programs a test starts (an MTA, a SOCKS server): one that ends at its start,
// even right after it opened its socket, fails the wait at once with its exit status and
// its own output.
#include <gtest/gtest.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/LoopbackSockets.h"
#include "support/TestEnv.h"

TEST(ChildProcess, AHelperThatEndsAtItsStartFailsTheWaitAtOnceWithItsOutput) {
  if (!ProgramAvailable("python3")) GTEST_SKIP() << "python3 not installed";
  TTestEnv Env;
  const int Port = FreeLoopbackPort();
  const std::string Listen = "import socket, sys, time\n"
                             "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                             "s.bind(('127.0.0.1', " +
                             std::to_string(Port) + ")); s.listen()\n";
  const struct {
    const char* Name;
    std::string Script;
    std::string Said;  // "" for a helper that keeps listening
  } Cases[] = {
      {"ends before it listens", "import sys; print('fatal: no such user'); sys.exit(3)",
       "python3 ended before it listened on 127.0.0.1:" + std::to_string(Port) +
           ", exit status 3; its output:\nfatal: no such user\n"},
      {"ends once it listens", Listen + "time.sleep(0.05); print('fatal: setgid failed', flush=True); sys.exit(1)",
       "python3 ended right after it began to listen on 127.0.0.1:" + std::to_string(Port) +
           ", exit status 1; its output:\nfatal: setgid failed\n"},
      {"keeps listening", Listen + "time.sleep(30)", ""},
  };
  for (const auto& C : Cases) {
    TChildProcess P;
    const std::string Log = Env.Root() + C.Name;
    P.Start({"python3", "-c", C.Script}, Log);  // false for one that has ended by its check
    EXPECT_EQ(P.WaitListening("127.0.0.1", Port, 10000), C.Said) << C.Name;
  }
}
