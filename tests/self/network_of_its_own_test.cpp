// The tests' own launcher: each test runs in a network of its own, so that a mail server of
// the machine on port 25 of every address leaves that port free for the test's exchangers;
// where the system gives no such network, the test runs in the machine's network and knows
// why; and where a test's server is refused a port, the failure says who holds it and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/LoopbackSockets.h"
#include "support/PortHolders.h"
#include "support/TestEnv.h"

namespace {
const std::string Launcher = std::string(QUILLON_BIN_DIR) + "/quillon-test-netns";
const std::string Refusals = std::string(QUILLON_BIN_DIR) + "/libquillon-netns-refusals.so";

// Says which network it ran in, and listens on port 25 of two loopback addresses.
const std::string Probe =
    "import os, socket\n"
    "print('network:', os.environ.get('QUILLON_TEST_NETNS'))\n"
    "print('namespace:', os.readlink('/proc/self/ns/net'))\n"
    "for a in ('127.0.0.1', '127.9.8.7'):\n"
    "    try:\n"
    "        s = socket.socket(); s.bind((a, 25)); s.listen(); print('listening on', a)\n"
    "    except OSError as e:\n"
    "        print('cannot listen on', a, e.strerror)\n";

const std::string OwnNetworkLine = "network: own\n";
const std::string Listening = "listening on 127.0.0.1\nlistening on 127.9.8.7\n";
const std::string NoNamespace = "no network namespace: Operation not permitted";

std::string ThisNamespace() { return std::filesystem::read_symlink("/proc/self/ns/net").string(); }

// The launcher's word to this test; a test that did not go through it fails here.
std::string Network() {
  const char* Network = std::getenv("QUILLON_TEST_NETNS");
  if (!Network) ADD_FAILURE() << "started without quillon-test-netns: ctest no longer runs the tests through it";
  return Network ? Network : "";
}

// Runs Argv as user 65534 (After that prefix), its output to Log.
int AsNobodyRun(const std::vector<std::string>& Argv, const std::string& Log, int TimeoutMs = 10000) {
  std::vector<std::string> All = AsNobody();
  All.insert(All.end(), Argv.begin(), Argv.end());
  TChildProcess P;
  return P.Run(All, Log, TimeoutMs);
}
}  // namespace

TEST(TestNetwork, PortTwentyFiveHeldOnEveryAddressIsFreeInTheNextTestsNetwork) {
  // Only in a network of the test's own may it stand in for the machine's mail server.
  const std::string Here = Network();
  if (Here.empty()) return;
  if (Here != "own") GTEST_SKIP() << "not in a network of its own: " << Here;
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
  const std::string Said = Env.ReadFile(Out);
  EXPECT_EQ(Said.rfind(OwnNetworkLine, 0), 0u) << Said;
  EXPECT_NE(Said.find(Listening), std::string::npos) << Said;
  EXPECT_EQ(Said.find("namespace: " + ThisNamespace()), std::string::npos) << Said;
  close(Held);
}

TEST(TestNetwork, AnotherUserGetsANetworkOfItsOwnWhereTheSystemGivesItsNamespacesPowers) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  if (!ProgramAvailable("python3") || !ProgramAvailable("ip")) GTEST_SKIP() << "python3 or ip not installed";
  TTestEnv Env;
  const std::string Out = Env.Root() + "probe.out";
  // What the system lets the user do in a user namespace of its own (that one can be made
  // is not enough), as root there, who keeps the powers across exec: 0 all the launcher
  // needs, 1 no mapping, no loopback or no namespace at all, 2 no low ports.
  const int Powers = AsNobodyRun({"unshare", "--map-root-user", "--net", "sh", "-c",
                                  "ip link set lo up || exit 1; "
                                  "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start || exit 2"},
                                 "/dev/null");
  const int Status = AsNobodyRun({Launcher, "python3", "-c", Probe}, Out);
  const std::string Said = Env.ReadFile(Out);
  EXPECT_EQ(Status, 0) << Said;
  if (Powers == 0) {
    // Its own loopback, with the low ports open to it.
    EXPECT_EQ(Said.rfind(OwnNetworkLine, 0), 0u) << Said;
    EXPECT_NE(Said.find(Listening), std::string::npos) << Said;
  } else if (Powers == 2) {
    EXPECT_EQ(Said.rfind("network: a network of its own, but ports below 1024 stay closed to the user: ", 0), 0u)
        << Said;
  } else {
    // The machine's network (here the test's), and the reason in the test's environment.
    EXPECT_EQ(Said.rfind("network: the machine's network (" + NoNamespace + "; ", 0), 0u) << Said;
    EXPECT_NE(Said.find("namespace: " + ThisNamespace() + "\n"), std::string::npos) << Said;
  }
}

TEST(TestNetwork, ANamespaceWithoutPowersLeavesTheTestInTheMachinesNetworkWithTheReason) {
  // A library preloaded into the launcher refuses one step, as a system does that lets a
  // user make a user namespace but gives it no powers there. The launcher has left nothing
  // it cannot go back on: the test runs, in the network the launcher was started in.
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  if (!ProgramAvailable("python3")) GTEST_SKIP() << "python3 not installed";
  TTestEnv Env;
  const bool UserNamespaces = AsNobodyRun({"unshare", "-U", "true"}, "/dev/null") == 0;
  const struct {
    const char* Name;
    bool Nobody;
    const char* Step;
    std::string Reason;
  } Cases[] = {
      {"user's mapping refused", true, "map",
       NoNamespace + "; cannot map the user into its user namespace: Operation not permitted"},
      {"loopback refused to the user", true, "loopback",
       NoNamespace + "; cannot bring the loopback up: Operation not permitted"},
      {"loopback refused to root", false, "loopback", "cannot bring the loopback up: Operation not permitted"},
  };
  for (const auto& C : Cases) {
    // Root makes a network namespace inside the test's own only.
    if (!C.Nobody && Network() != "own") continue;
    const std::string Out = Env.Root() + C.Step + (C.Nobody ? ".nobody" : ".root");
    std::vector<std::string> Argv = {"env", "LD_PRELOAD=" + Refusals, std::string("QUILLON_TEST_REFUSE=") + C.Step,
                                     Launcher, "python3", "-c", Probe};
    TChildProcess P;
    const int Status = C.Nobody ? AsNobodyRun(Argv, Out) : P.Run(Argv, Out, 10000);
    const std::string Said = Env.ReadFile(Out);
    EXPECT_EQ(Status, 0) << C.Name << "\n" << Said;
    // Where users have no namespaces at all, the launcher stops before the refused step.
    const std::string Reason = C.Nobody && !UserNamespaces ? NoNamespace + "; no user namespace: " : C.Reason + ")\n";
    EXPECT_EQ(Said.rfind("network: the machine's network (" + Reason, 0), 0u) << C.Name << "\n" << Said;
    EXPECT_NE(Said.find("namespace: " + ThisNamespace() + "\n"), std::string::npos) << C.Name << "\n" << Said;
  }
}

TEST(TestNetwork, ARefusedPortSaysWhyTheTestHasNoNetworkOfItsOwn) {
  // A port below 1024 is refused to a user in the machine's network, never in one of its own.
  const char* Given = std::getenv("QUILLON_TEST_NETNS");
  const std::string Saved = Given ? Given : "";
  const std::string Machine = "the machine's network (" + NoNamespace + "; no user namespace: Operation not permitted)";
  setenv("QUILLON_TEST_NETNS", Machine.c_str(), 1);
  const std::string Denied = CannotBind("127.0.0.1", 25, EACCES);
  const std::string Other = CannotBind("127.0.0.1", 2525, EADDRNOTAVAIL);
  setenv("QUILLON_TEST_NETNS", "own", 1);
  const std::string DeniedInOwn = CannotBind("127.0.0.1", 25, EACCES);
  if (Given)
    setenv("QUILLON_TEST_NETNS", Saved.c_str(), 1);
  else
    unsetenv("QUILLON_TEST_NETNS");
  EXPECT_EQ(Denied, "127.0.0.1:25: Permission denied; the test runs in " + Machine);
  EXPECT_EQ(Other, "127.0.0.1:2525: Cannot assign requested address; the test runs in " + Machine);
  EXPECT_EQ(DeniedInOwn, "127.0.0.1:25: Permission denied");
}

TEST(TestNetwork, ATestThatNeedsLowPortsIsSkippedWhereItHasNoNetworkOfItsOwn) {
  // A user whose namespace has no powers runs in the machine's network, where ports 25 and
  // 53 are not the user's: a test that stands in for DNS servers or exchangers there skips
  // with the reason before it starts anything, and one that needs neither still runs.
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  TTestEnv Env;
  const std::string Skip =
      "no network of its own: this user cannot bind the ports below 1024 that its servers need (DNS on 53, "
      "exchangers on 25); the test runs in the machine's network (" +
      NoNamespace + "; ";
  const struct {
    const char* Program;
    const char* Filter;
    const char* Runs;  // a test of it that needs no such port
  } Cases[] = {
      {"dns_file_test", "*", "DNSFileTest.AFileThatCannotBeOpenedRaisesFromTheConstructor"},
      {"deliver_mail_test", "*", "DeliverMail.NoRecipient"},
      {"relay_harness_test", "RelayHarness*", "RelayHarnessStart.ExitsWithTheReasonWhenTheServerCannotStart"},
  };
  for (const auto& C : Cases) {
    const std::string Out = Env.Root() + C.Program + ".out";
    const int Status = AsNobodyRun({"env", "LD_PRELOAD=" + Refusals, "QUILLON_TEST_REFUSE=map", Launcher,
                                    std::string(QUILLON_BIN_DIR) + "/" + C.Program, std::string("--gtest_filter=") + C.Filter},
                                   Out, 120000);
    const std::string Said = Env.ReadFile(Out);
    EXPECT_EQ(Status, 0) << C.Program << "\n" << Said;
    EXPECT_NE(Said.find("[  SKIPPED ] "), std::string::npos) << C.Program << "\n" << Said;
    EXPECT_NE(Said.find("Skipped\n" + Skip), std::string::npos) << C.Program << "\n" << Said;
    EXPECT_NE(Said.find(std::string("[       OK ] ") + C.Runs + " ("), std::string::npos) << C.Program << "\n" << Said;
    EXPECT_EQ(Said.find("[  FAILED  ]"), std::string::npos) << C.Program << "\n" << Said;
  }
}
