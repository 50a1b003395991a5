// quillon-test-netns PROGRAM [ARGS...]: runs a test in a network of its own, whose loopback
// holds nothing but what the test starts there, so that a mail server of the machine (on
// port 25 of every address) or any other program's ports never meet the test's servers.
//
// As root the new network is all it takes; as another user it comes with a user namespace
// that maps only that user, where the system allows one, and ports below 1024 are opened
// to the user inside. Where that cannot be had, the test runs in the machine's network. The
// test learns which in QUILLON_TEST_NETNS: "own", or what it has instead and why.
//
// A process cannot go back to the network it has left, and some systems let any user make a
// user namespace but give it no powers inside (the user cannot be mapped, the loopback not
// brought up). So a helper child makes and sets up the namespaces first, and the launcher
// joins them only once every step has gone through; where any step fails, the launcher has
// never left the machine's network.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
bool WriteTo(const char* Path, const std::string& Text) {
  const int Fd = open(Path, O_WRONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Ok = write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  const int Error = errno;
  const bool Closed = close(Fd) == 0;
  if (!Ok) errno = Error;
  return Closed && Ok;
}

std::string Why(const char* What) { return std::string(What) + ": " + std::strerror(errno); }

// A new network has its loopback down.
bool LoopbackUp() {
  const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq Req{};
  std::strncpy(Req.ifr_name, "lo", IFNAMSIZ - 1);
  bool Ok = Fd >= 0 && ioctl(Fd, SIOCGIFFLAGS, &Req) == 0;
  if (Ok) {
    Req.ifr_flags = static_cast<short>(Req.ifr_flags | IFF_UP | IFF_RUNNING);
    Ok = ioctl(Fd, SIOCSIFFLAGS, &Req) == 0;
  }
  const int Error = errno;
  if (Fd >= 0) close(Fd);
  errno = Error;
  return Ok;
}

// Maps this user to itself in the user namespace just made.
bool MapUser(uid_t Uid, gid_t Gid) {
  return WriteTo("/proc/self/setgroups", "deny") &&
         WriteTo("/proc/self/uid_map", std::to_string(Uid) + " " + std::to_string(Uid) + " 1\n") &&
         WriteTo("/proc/self/gid_map", std::to_string(Gid) + " " + std::to_string(Gid) + " 1\n");
}

// What the helper made: 'U' a user and a network namespace, 'N' a network namespace, '-'
// nothing; then the state for the test, or why nothing could be had.
std::string SetUp() {
  if (unshare(CLONE_NEWNET) == 0) return LoopbackUp() ? "Nown" : "-" + Why("cannot bring the loopback up");
  std::string Reasons = Why("no network namespace");
  const uid_t Uid = getuid();
  const gid_t Gid = getgid();
  if (Uid == 0) return "-" + Reasons;
  // The helper has every capability in the new user namespace: enough to set up the
  // loopback and the low ports, where the system gives the namespace its powers.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return "-" + Reasons + "; " + Why("no user namespace");
  if (!MapUser(Uid, Gid)) return "-" + Reasons + "; " + Why("cannot map the user into its user namespace");
  if (!LoopbackUp()) return "-" + Reasons + "; " + Why("cannot bring the loopback up");
  if (!WriteTo("/proc/sys/net/ipv4/ip_unprivileged_port_start", "0"))
    return "U" + Why("a network of its own, but ports below 1024 stay closed to the user");
  return "Uown";
}

bool WriteAll(int Fd, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

std::string ReadAll(int Fd) {
  std::string Text;
  char Buf[512];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return Text;
    Text.append(Buf, static_cast<size_t>(N));
  }
}

// Joins namespace Kind of process Pid.
bool Join(pid_t Pid, const char* Kind, int Type, std::string& Error) {
  const std::string Path = "/proc/" + std::to_string(Pid) + "/ns/" + Kind;
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool Ok = Fd >= 0 && setns(Fd, Type) == 0;
  if (!Ok) Error = Why(("cannot join the " + std::string(Kind) + " namespace that was made for the test").c_str());
  if (Fd >= 0) close(Fd);
  return Ok;
}

// The network for the test: "own", or where it runs instead and why.
std::string TakeNetwork() {
  int Report[2], Hold[2];
  if (pipe2(Report, O_CLOEXEC) != 0) return "the machine's network (" + Why("cannot make a pipe") + ")";
  if (pipe2(Hold, O_CLOEXEC) != 0) {
    close(Report[0]);
    close(Report[1]);
    return "the machine's network (" + Why("cannot make a pipe") + ")";
  }
  const pid_t Helper = fork();
  if (Helper == 0) {
    // Says what it made, then keeps its namespaces alive until the launcher has joined them.
    close(Report[0]);
    close(Hold[1]);
    WriteAll(Report[1], SetUp());
    close(Report[1]);
    char C;
    while (read(Hold[0], &C, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  const int ForkError = errno;
  close(Report[1]);
  close(Hold[0]);
  std::string Said;
  if (Helper > 0) Said = ReadAll(Report[0]);
  close(Report[0]);
  std::string State;
  if (Helper < 0) {
    errno = ForkError;
    State = "the machine's network (" + Why("cannot start the namespace helper") + ")";
  } else if (Said.empty()) {
    State = "the machine's network (the namespace helper ended without a word)";
  } else if (Said[0] == '-') {
    State = "the machine's network (" + Said.substr(1) + ")";
  } else {
    // Joining the user namespace, which this user owns, gives the launcher the powers there
    // that joining the network inside it asks for.
    std::string Error;
    if ((Said[0] == 'U' && !Join(Helper, "user", CLONE_NEWUSER, Error)) || !Join(Helper, "net", CLONE_NEWNET, Error))
      State = "the machine's network (" + Error + ")";
    else
      State = Said.substr(1);
  }
  close(Hold[1]);
  if (Helper > 0)
    while (waitpid(Helper, nullptr, 0) < 0 && errno == EINTR) {
    }
  return State;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon-test-netns PROGRAM [ARGS...]\n");
    return 2;
  }
  setenv("QUILLON_TEST_NETNS", TakeNetwork().c_str(), 1);
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "quillon-test-netns: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
