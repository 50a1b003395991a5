#include "support/LowPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/PortHolders.h"

namespace {
// Whether this process may bind a port below 1024: the kernel refuses a user that bind
// (EACCES) before it looks whether the port is taken, so a taken port 25 (a mail server of
// the machine) still counts as open, and fails the test that needs it with its holder.
bool MayBindLowPorts() {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return true;  // any other failure is the test's to meet and report
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(25);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Refused = bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 && errno == EACCES;
  close(Fd);
  return !Refused;
}
}  // namespace

const std::string& LowPortsClosed() {
  static const std::string Why =
      MayBindLowPorts() ? std::string()
                        : "no network of its own: this user cannot bind the ports below 1024 that its servers need "
                          "(DNS on 53, exchangers on 25)" +
                              NotOwnNetwork();
  return Why;
}

bool SkipWithoutLowPorts() {
  const std::string& Why = LowPortsClosed();
  if (Why.empty()) return false;
  [&] { GTEST_SKIP() << Why; }();
  return true;
}
