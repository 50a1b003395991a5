#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/PortHolders.h"

namespace {
// IP:Port as a socket address; false when IP is no IPv4 address.
bool Address(const std::string& IP, int Port, sockaddr_in& A) {
  A = sockaddr_in{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  return inet_pton(AF_INET, IP.c_str(), &A.sin_addr) == 1;
}

// The ports FreeLoopbackPort hands out.
struct TPortBand {
  int First, Last;
  int Size() const { return Last - First + 1; }
};

// Ports outside the kernel's ephemeral range, which binds to port 0 and outgoing connections
// draw from: from 10000 (above the usual services) up to it, else above it, else from 1025 up
// to it. A range that leaves no such band gives every port above 1024: the locks and the
// bind check still keep test processes apart there.
TPortBand PortBand() {
  int Low = 32768, High = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> Low >> High;
  for (const TPortBand Band : {TPortBand{10000, Low - 1}, TPortBand{High + 1, 65535}, TPortBand{1025, Low - 1}})
    if (Band.Size() >= 1000) return Band;
  return {1025, 65535};
}

// The folder of the ports' lock files, shared by the test runs of every user: sticky and
// writable by all, as /tmp is. It is made under a name of its own and renamed into place, so
// nobody sees it before its mode is set. Where it cannot be written in, a folder of this
// user's own keeps at least this user's runs apart.
std::string LockFolder() {
  const std::string Shared = "/tmp/quillon-test-ports";
  char Made[] = "/tmp/quillon-test-ports.XXXXXX";
  if (access(Shared.c_str(), F_OK) != 0 && mkdtemp(Made)) {
    if (chmod(Made, 01777) != 0 || rename(Made, Shared.c_str()) != 0) rmdir(Made);
  }
  struct stat Info;
  if (stat(Shared.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) && access(Shared.c_str(), W_OK | X_OK) == 0)
    return Shared + "/";
  const std::string Own = Shared + "-" + std::to_string(getuid());
  mkdir(Own.c_str(), 0700);
  return Own + "/";
}

// Locks Port in Folder: the descriptor that holds the lock, or -1 when another process holds
// it or its file cannot be opened. A lock file is read by all, as a lock needs no more, so
// other users' runs lock it too; one that exists is opened without O_CREAT, which a sticky
// folder refuses on another user's file (fs.protected_regular).
int LockPort(const std::string& Folder, int Port) {
  const std::string Path = Folder + std::to_string(Port);
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0 && errno == ENOENT) {
    Fd = open(Path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd >= 0)
      fchmod(Fd, 0644);  // past the umask
    else if (errno == EEXIST)
      Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    close(Fd);
    Fd = -1;
  }
  return Fd;
}

// True when no socket holds Port on 0.0.0.0 or IP, not even one in TIME_WAIT: a bind without
// SO_REUSEADDR fails on any of them, so servers that do not set it (proxies) can bind it too.
bool Unbound(const std::string& IP, int Port) {
  for (const std::string& Where : {std::string("0.0.0.0"), IP}) {
    sockaddr_in A;
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool Bound = Fd >= 0 && Address(Where, Port, A) && bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    if (Fd >= 0) close(Fd);
    if (!Bound) return false;
  }
  return true;
}
}  // namespace

namespace {
// A listening socket on IP:Port, or -1 with errno set.
int TryListenTcp(const std::string& IP, int Port, int* BoundPort, int Backlog) {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  const int One = 1;
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in A;
  if (!Address(IP, Port, A)) {
    close(Fd);
    errno = EINVAL;
    return -1;
  }
  if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(Fd, Backlog) != 0) {
    const int Error = errno;
    close(Fd);
    errno = Error;
    return -1;
  }
  socklen_t L = sizeof A;
  getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  if (BoundPort) *BoundPort = ntohs(A.sin_port);
  return Fd;
}
}  // namespace

int ListenTcp(const std::string& IP, int Port, int* BoundPort, int Backlog) {
  const int Fd = TryListenTcp(IP, Port, BoundPort, Backlog);
  if (Fd >= 0) return Fd;
  throw std::runtime_error("cannot listen on " + CannotBind(IP, Port, errno));
}

int ListenTcpOnFreeAddress(int Port, std::string& IP, int* BoundPort, int Backlog) {
  static std::mt19937 Random(std::random_device{}());
  std::string Candidate;
  int Error = 0;
  for (int Try = 0; Try < 200; ++Try) {
    Candidate = "127." + std::to_string(1 + Random() % 254) + "." + std::to_string(Random() % 256) + "." +
                std::to_string(1 + Random() % 254);
    const int Fd = TryListenTcp(Candidate, Port, BoundPort, Backlog);
    if (Fd >= 0) {
      IP = Candidate;
      return Fd;
    }
    Error = errno;
    // Anything but a taken address fails every other address as well.
    if (Error != EADDRINUSE) break;
  }
  throw std::runtime_error("no free loopback address for port " + std::to_string(Port) + ": " +
                           CannotBind(Candidate, Port, Error));
}

int FreeLoopbackPort(const std::string& IP) {
  static std::mutex Lock;
  static std::vector<int> Held;  // the locks' descriptors, open until the process ends
  static const TPortBand Band = PortBand();
  static const std::string Folder = LockFolder();
  // Each process starts at a place of its own, so processes seldom ask for the same ports.
  static int Next = Band.First + static_cast<int>(std::random_device{}() % Band.Size());
  std::lock_guard<std::mutex> Guard(Lock);
  for (int Tried = 0; Tried < Band.Size(); ++Tried) {
    const int Port = Next;
    Next = Port == Band.Last ? Band.First : Port + 1;
    const int Fd = LockPort(Folder, Port);
    if (Fd < 0) continue;
    if (Unbound(IP, Port)) {
      Held.push_back(Fd);
      return Port;
    }
    close(Fd);
  }
  throw std::runtime_error("no loopback port from " + std::to_string(Band.First) + " to " + std::to_string(Band.Last) +
                           " is free and unlocked in " + Folder);
}

bool WaitForListener(const std::string& IP, int Port, int TimeoutMs) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < End) {
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A;
    Address(IP, Port, A);
    const bool Ok = connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    close(Fd);
    if (Ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TUnansweredPort::TUnansweredPort() {
  FListener = ListenTcp("127.0.0.1", 0, &FPort, 0);
  for (int I = 0; I < 4; ++I) {
    FFillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in A;
    Address("127.0.0.1", FPort, A);
    connect(FFillers.back(), reinterpret_cast<sockaddr*>(&A), sizeof A);
  }
}

TUnansweredPort::~TUnansweredPort() {
  for (int Fd : FFillers) close(Fd);
  close(FListener);
}
