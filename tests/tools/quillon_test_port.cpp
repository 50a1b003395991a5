// quillon-test-port [COUNT]: holds COUNT loopback ports (1 if not given) as FreeLoopbackPort
// holds a test's port, writes them one a line, and keeps them until it is ended or the
// process that started it ends. A test script starts it in the background and gives its
// server the port, which no other test process is given meanwhile.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/LoopbackSockets.h"

int main(int argc, char** argv) {
  // Never outlives its starter, whatever ends that (even before the request below).
  const pid_t Starter = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != Starter) return 1;
  const int Count = argc > 1 ? std::atoi(argv[1]) : 1;
  try {
    for (int I = 0; I < Count; ++I) std::printf("%d\n", FreeLoopbackPort());
  } catch (const std::runtime_error& E) {
    std::fprintf(stderr, "quillon-test-port: %s\n", E.what());
    return 1;
  }
  std::fflush(stdout);
  for (;;) pause();
}
