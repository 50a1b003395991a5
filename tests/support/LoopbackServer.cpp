/*
 * Runs the accept side of the loopback TCP servers. AcceptLoop polls every 50 ms, tracks each
 * accepted socket and gives it a thread that runs Serve, then untracks and closes it. Stop runs
 * once: it joins the accept thread so FThreads stops growing, then shuts tracked sockets down to
 * end blocked Serve calls.
 */
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/LoopbackSockets.h"

TLoopbackServer::TLoopbackServer(const std::string& IP, int Port, int Backlog) : FIP(IP) {
  // A server of a test that is skipped already (one its fixture holds, see TLowPortTest)
  // stays down: the test never runs.
  if (::testing::Test::IsSkipped()) return;
  FListenFd = IP.empty() ? ListenTcpOnFreeAddress(Port, FIP, &FPort, Backlog) : ListenTcp(IP, Port, &FPort, Backlog);
}

TLoopbackServer::~TLoopbackServer() {
  Stop();
  if (FListenFd >= 0) close(FListenFd);
}

void TLoopbackServer::StartAccepting() {
  if (FListenFd >= 0) FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TLoopbackServer::Stop() {
  if (FStopping.exchange(true)) return;
  if (FAcceptThread.joinable()) FAcceptThread.join();
  {
    std::lock_guard<std::mutex> G(FLock);
    for (int Fd : FFds) shutdown(Fd, SHUT_RDWR);
  }
  // Joined outside FLock, because each finishing thread takes it in Untrack.
  for (auto& T : FThreads) T.join();
}

void TLoopbackServer::Track(int Fd) {
  std::lock_guard<std::mutex> G(FLock);
  FFds.push_back(Fd);
  // A socket tracked after Stop's shutdown pass is shut at once, so its Serve cannot hang.
  if (FStopping) shutdown(Fd, SHUT_RDWR);
}

void TLoopbackServer::Untrack(int Fd) {
  std::lock_guard<std::mutex> G(FLock);
  FFds.erase(std::remove(FFds.begin(), FFds.end(), Fd), FFds.end());
}

void TLoopbackServer::AcceptLoop() {
  while (!FStopping) {
    pollfd P{FListenFd, POLLIN, 0};
    if (poll(&P, 1, 50) <= 0) continue;
    const int Fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    Track(Fd);
    std::lock_guard<std::mutex> G(FLock);
    FThreads.emplace_back([this, Fd] {
      Serve(Fd);
      Untrack(Fd);
      close(Fd);
    });
  }
}
