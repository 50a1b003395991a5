// Preloaded into quillon-test-netns by its own tests: refuses one step of setting up the
// test's network, as systems do that let a user make a user namespace but give it no powers
// there. QUILLON_TEST_REFUSE names the step: "map" (the user's mapping) or "loopback"
// (bringing the loopback up).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>

static int Refused(const char* Step) {
  const char* R = getenv("QUILLON_TEST_REFUSE");
  return R && strcmp(R, Step) == 0;
}

static int EndsWith(const char* Text, const char* End) {
  const size_t N = strlen(Text), M = strlen(End);
  return N >= M && strcmp(Text + N - M, End) == 0;
}

typedef int (*TOpen)(const char*, int, ...);

static int OpenThrough(const char* Name, const char* Path, int Flags, mode_t Mode) {
  if (Refused("map") && EndsWith(Path, "/uid_map")) {
    errno = EPERM;
    return -1;
  }
  const TOpen Real = (TOpen)dlsym(RTLD_NEXT, Name);
  return Real(Path, Flags, Mode);
}

static mode_t ModeOf(int Flags, va_list Args) {
  return (Flags & O_CREAT) || (Flags & O_TMPFILE) == O_TMPFILE ? va_arg(Args, mode_t) : 0;
}

int open(const char* Path, int Flags, ...) {
  va_list Args;
  va_start(Args, Flags);
  const mode_t Mode = ModeOf(Flags, Args);
  va_end(Args);
  return OpenThrough("open", Path, Flags, Mode);
}

int open64(const char* Path, int Flags, ...) {
  va_list Args;
  va_start(Args, Flags);
  const mode_t Mode = ModeOf(Flags, Args);
  va_end(Args);
  return OpenThrough("open64", Path, Flags, Mode);
}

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
