// The tests' own helpers: a port FreeLoopbackPort gives a test's server stays its own for the
// test's life, whatever other processes do with ports meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/net/TcpConnection.h"
#include "support/ChildProcess.h"
#include "support/LoopbackSockets.h"

namespace {
std::set<int> Ask(int Count) {
  std::set<int> Ports;
  for (int I = 0; I < Count; ++I) Ports.insert(FreeLoopbackPort());
  return Ports;
}

int LocalPort(int Fd) {
  sockaddr_in A{};
  socklen_t L = sizeof A;
  getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  return ntohs(A.sin_port);
}

// True when some process holds the lock of Port that every test process asks.
bool Locked(int Port) {
  const int Fd = open(("/tmp/quillon-test-ports/" + std::to_string(Port)).c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Held = flock(Fd, LOCK_EX | LOCK_NB) != 0;
  close(Fd);
  return Held;
}
}  // namespace

TEST(FreeLoopbackPort, NoSocketThatTakesAnEphemeralPortGetsOneItHolds) {
  int Low = 0, High = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> Low >> High;
  const std::set<int> Held = Ask(20);
  ASSERT_EQ(Held.size(), 20u);  // never the same port twice
  // Outside the range wherever it leaves a thousand ports above 1024.
  if (Low >= 2025 || High <= 64535) {
    for (int P : Held) EXPECT_TRUE(P < Low || P > High) << P << " lies in " << Low << "-" << High;
  }
  // Two thousand listeners on port 0 and outgoing connections get none of them.
  int Target = 0;
  const int Listener = ListenTcp("127.0.0.1", 0, &Target);
  for (int Round = 0; Round < 5; ++Round) {
    std::vector<int> Listeners, Accepted;
    std::vector<std::unique_ptr<TTcpConnection>> Outgoing;
    for (int I = 0; I < 200; ++I) {
      Listeners.push_back(ListenTcp(I % 2 ? "0.0.0.0" : "127.0.0.1", 0));
      EXPECT_EQ(Held.count(LocalPort(Listeners.back())), 0u) << LocalPort(Listeners.back());
      Outgoing.push_back(TTcpConnection::Connect("127.0.0.1", Target, 2000));
      EXPECT_EQ(Held.count(Outgoing.back()->LocalPort()), 0u) << Outgoing.back()->LocalPort();
      // Ended by a reset, so no TIME_WAIT is left behind.
      const linger Reset{1, 0};
      setsockopt(Outgoing.back()->Handle(), SOL_SOCKET, SO_LINGER, &Reset, sizeof Reset);
      Accepted.push_back(accept(Listener, nullptr, nullptr));
    }
    Outgoing.clear();
    for (int Fd : Listeners) close(Fd);
    for (int Fd : Accepted) close(Fd);
  }
  close(Listener);
  for (int P : Held) EXPECT_NO_THROW(close(ListenTcp("127.0.0.1", P))) << P;
}

TEST(FreeLoopbackPort, AnotherProcessIsNeverGivenAPortThisOneHolds) {
  const std::set<int> Mine = Ask(20);
  TChildProcess Other;
  int Fd = -1;
  ASSERT_TRUE(Other.StartPiped({std::string(QUILLON_BIN_DIR) + "/quillon-test-port", "20"}, Fd));
  FILE* Out = fdopen(Fd, "r");
  std::set<int> Theirs;
  for (int Port = 0; Theirs.size() < 20 && std::fscanf(Out, "%d", &Port) == 1;) Theirs.insert(Port);
  ASSERT_EQ(Theirs.size(), 20u);
  for (int P : Theirs) {
    EXPECT_EQ(Mine.count(P), 0u) << P;
    EXPECT_TRUE(Locked(P)) << P;
  }
  for (int P : Ask(20)) EXPECT_EQ(Theirs.count(P), 0u) << P;
  Other.Stop();
  std::fclose(Out);
}
