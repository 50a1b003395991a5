// Preloaded into quillon-test-netns by its own tests: refuses one step of setting up the
// test's network, as systems do that let a user make a user namespace but give it no powers
// there. QUILLON_TEST_REFUSE names the step: "map" (the user's mapping) or "loopback"
// (bringing the loopback up). Loaded into the launcher, it leaves the environment, so the
// test that the launcher then runs (built with a sanitizer, say) is as it would be on such a
// system; any other program (ctest, a shell) passes it on, so that a whole test run can be
// made to meet the refusal.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>

__attribute__((constructor)) static void LeaveTheEnvironment(void) {
  if (strcmp(program_invocation_short_name, "quillon-test-netns") == 0) unsetenv("LD_PRELOAD");
}

static int Refused(const char* Step) {
  const char* R = getenv("QUILLON_TEST_REFUSE");
  return R && strcmp(R, Step) == 0;
}

static int EndsWith(const char* Text, const char* End) {
  const size_t N = strlen(Text), M = strlen(End);
  return N >= M && strcmp(Text + N - M, End) == 0;
}

typedef int (*TOpen)(const char*, int, ...);

int open(const char* Path, int Flags, ...) {
  va_list Args;
  va_start(Args, Flags);
  const mode_t Mode = (Flags & O_CREAT) || (Flags & O_TMPFILE) == O_TMPFILE ? va_arg(Args, mode_t) : 0;
  va_end(Args);
  if (Refused("map") && EndsWith(Path, "/uid_map")) {
    errno = EPERM;
    return -1;
  }
  const TOpen Real = (TOpen)dlsym(RTLD_NEXT, "open");
  return Real(Path, Flags, Mode);
}
// With 64-bit file offsets the C library's open64 is its open.
int open64(const char* Path, int Flags, ...) __attribute__((alias("open")));

int ioctl(int Fd, unsigned long Request, ...) {
  va_list Args;
  va_start(Args, Request);
  void* Arg = va_arg(Args, void*);
  va_end(Args);
  if (Refused("loopback") && Request == SIOCSIFFLAGS) {
    errno = EPERM;
    return -1;
  }
  typedef int (*TIoctl)(int, unsigned long, ...);
  const TIoctl Real = (TIoctl)dlsym(RTLD_NEXT, "ioctl");
  return Real(Fd, Request, Arg);
}
