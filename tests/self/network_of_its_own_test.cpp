// The tests' own launcher: each test runs in a network of its own, so that a mail server of
// the machine on port 25 of every address leaves that port free for the test's exchangers;
// and where a test's server is refused a port, the failure says who holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/ChildProcess.h"
#include "support/LoopbackSockets.h"
#include "support/TestEnv.h"

namespace {
const std::string Launcher = std::string(QUILLON_BIN_DIR) + "/quillon-test-netns";

// Listens on port 25 of two loopback addresses and says which network it ran in.
const std::string Probe =
    "import os, socket\n"
    "print('network:', os.environ.get('QUILLON_TEST_NETNS'))\n"
    "for a in ('127.0.0.1', '127.9.8.7'):\n"
    "    try:\n"
    "        s = socket.socket(); s.bind((a, 25)); s.listen(); print('listening on', a)\n"
    "    except OSError as e:\n"
    "        print('cannot listen on', a, e.strerror)\n";

const std::string Listening = "network: own\nlistening on 127.0.0.1\nlistening on 127.9.8.7\n";

bool InOwnNetwork() {
  const char* Network = std::getenv("QUILLON_TEST_NETNS");
  return Network && std::string(Network) == "own";
}
}  // namespace

TEST(TestNetwork, PortTwentyFiveHeldOnEveryAddressIsFreeInTheNextTestsNetwork) {
  // Only in a network of the test's own may it stand in for the machine's mail server.
  if (!InOwnNetwork()) GTEST_SKIP() << "not in a network of its own: " << std::getenv("QUILLON_TEST_NETNS");
  if (!ProgramAvailable("python3")) GTEST_SKIP() << "python3 not installed";
  const int Held = ListenTcp("0.0.0.0", 25);

  // Here the port is taken, and the failure names this process as its holder.
  std::string IP;
  try {
    close(ListenTcpOnFreeAddress(25, IP));
    ADD_FAILURE() << "port 25 of " << IP << " was free";
  } catch (const std::runtime_error& E) {
    EXPECT_NE(std::string(E.what()).find("(PID " + std::to_string(getpid()) + ") on 0.0.0.0:25"), std::string::npos)
        << E.what();
  }

  // A test started through the launcher has the port to itself.
  TTestEnv Env;
  const std::string Out = Env.Root() + "probe.out";
  TChildProcess P;
  EXPECT_EQ(P.Run({Launcher, "python3", "-c", Probe}, Out, 10000), 0) << Env.ReadFile(Out);
  EXPECT_EQ(Env.ReadFile(Out), Listening);
  close(Held);
}

TEST(TestNetwork, AnotherUserGetsANetworkOfItsOwnWhereTheSystemAllowsUserNamespaces) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  if (!ProgramAvailable("python3")) GTEST_SKIP() << "python3 not installed";
  TTestEnv Env;
  const std::string Out = Env.Root() + "probe.out";
  auto AsNobodyRun = [](std::vector<std::string> Argv, const std::string& Log) {
    std::vector<std::string> All = AsNobody();
    All.insert(All.end(), Argv.begin(), Argv.end());
    TChildProcess P;
    return P.Run(All, Log, 10000);
  };
  const bool Allowed = AsNobodyRun({"unshare", "-U", "true"}, "/dev/null") == 0;
  const int Status = AsNobodyRun({Launcher, "python3", "-c", Probe}, Out);
  const std::string Said = Env.ReadFile(Out);
  if (Allowed) {
    // Its own loopback, with the low ports open to it.
    EXPECT_EQ(Status, 0) << Said;
    EXPECT_EQ(Said, Listening);
  } else {
    // The machine's network, and the reason in the test's environment.
    const std::string Why = "no network namespace: Operation not permitted; no user namespace";
    EXPECT_NE(Said.find("network: the machine's network (" + Why), std::string::npos) << Said;
  }
}
