// quillon-test-netns PROGRAM [ARGS...]: runs a test in a network of its own, whose loopback
// holds nothing but what the test starts there, so that a mail server of the machine (on
// port 25 of every address) or any other program's ports never meet the test's servers.
//
// As root the new network is all it takes; as another user it comes with a user namespace
// that maps only that user, where the system allows one, and ports below 1024 are opened
// to the user inside. Where neither can be had, the test runs in the machine's network. The
// test learns which in QUILLON_TEST_NETNS: "own", or what it has instead and why.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
  return close(Fd) == 0 && Ok;
}

std::string Why(const char* What) { return std::string(What) + ": " + std::strerror(errno); }

// A new network has its loopback down.
bool LoopbackUp(std::string& Error) {
  const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq Req{};
  std::strncpy(Req.ifr_name, "lo", IFNAMSIZ - 1);
  bool Ok = Fd >= 0 && ioctl(Fd, SIOCGIFFLAGS, &Req) == 0;
  if (Ok) {
    Req.ifr_flags = static_cast<short>(Req.ifr_flags | IFF_UP | IFF_RUNNING);
    Ok = ioctl(Fd, SIOCSIFFLAGS, &Req) == 0;
  }
  if (!Ok) Error = Why("cannot bring the loopback up");
  if (Fd >= 0) close(Fd);
  return Ok;
}

// Maps this user to itself in the user namespace just made.
bool MapUser(uid_t Uid, gid_t Gid) {
  return WriteTo("/proc/self/setgroups", "deny") &&
         WriteTo("/proc/self/uid_map", std::to_string(Uid) + " " + std::to_string(Uid) + " 1\n") &&
         WriteTo("/proc/self/gid_map", std::to_string(Gid) + " " + std::to_string(Gid) + " 1\n");
}

[[noreturn]] void Fail(const std::string& Error) {
  std::fprintf(stderr, "quillon-test-netns: %s\n", Error.c_str());
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon-test-netns PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string State = "own";
  bool OwnNetwork = unshare(CLONE_NEWNET) == 0;
  if (!OwnNetwork) {
    State = Why("no network namespace");
    const uid_t Uid = getuid();
    const gid_t Gid = getgid();
    if (Uid != 0) {
      // The process has every capability in the new user namespace until it runs the test:
      // long enough to set up the loopback and the low ports.
      OwnNetwork = unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
      if (!OwnNetwork)
        State += "; " + Why("no user namespace");
      else if (!MapUser(Uid, Gid))
        Fail(Why("cannot map the user into its user namespace"));
      else if (!WriteTo("/proc/sys/net/ipv4/ip_unprivileged_port_start", "0"))
        State = Why("a network of its own, but ports below 1024 stay closed to the user");
      else
        State = "own";
    }
  }
  if (!OwnNetwork) State = "the machine's network (" + State + ")";
  std::string Error;
  // Once in a network of its own, the test cannot go back: without a loopback it cannot run.
  if (OwnNetwork && !LoopbackUp(Error)) Fail(Error);
  setenv("QUILLON_TEST_NETNS", State.c_str(), 1);
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "quillon-test-netns: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
