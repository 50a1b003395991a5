#include "ui/common/OpenerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <vector>

extern char** environ;

namespace {
// How often a wait looks whether the opener has ended.
constexpr int WaitPollMs = 10;
}  // namespace

TOpenerProcess::~TOpenerProcess() { KillAll(); }

bool TOpenerProcess::Start(const QString& Program, const QStringList& Args) {
  std::vector<QByteArray> Words{QFile::encodeName(Program)};
  for (const QString& A : Args) Words.push_back(QFile::encodeName(A));
  std::vector<char*> Argv;
  for (QByteArray& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Files;
  posix_spawn_file_actions_init(&Files);
  posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  // Its own session makes its process group hold whatever it starts, to be ended with it.
  // It gets the signals the program blocks or ignores (SIGPIPE) back as a fresh program has them.
  sigset_t None, All;
  sigemptyset(&None);
  sigfillset(&All);
  posix_spawnattr_setsigmask(&Attr, &None);
  posix_spawnattr_setsigdefault(&Attr, &All);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t Pid = -1;
  const int Error = posix_spawn(&Pid, Argv[0], &Files, &Attr, Argv.data(), environ);
  posix_spawnattr_destroy(&Attr);
  posix_spawn_file_actions_destroy(&Files);
  if (Error != 0) return false;
  FPid = Pid;
  FEnded = false;
  return true;
}

bool TOpenerProcess::Reap(int Options) {
  if (FPid < 0 || FEnded) return FEnded;
  int Status = 0;
  pid_t R;
  do R = ::waitpid(FPid, &Status, Options);
  while (R < 0 && errno == EINTR);
  if (R == 0) return false;
  FEnded = true;
  // Reaped elsewhere (ECHILD): how it ended is unknown, so it did not succeed.
  FStatus = R == FPid ? Status : -1;
  return true;
}

bool TOpenerProcess::Wait(int TimeLimitMs) {
  if (Reap(WNOHANG)) return true;
  QEventLoop Loop;
  QTimer Poll, Limit;
  QObject::connect(&Poll, &QTimer::timeout, &Loop, [this, &Loop] {
    if (Reap(WNOHANG)) Loop.quit();
  });
  Limit.setSingleShot(true);
  QObject::connect(&Limit, &QTimer::timeout, &Loop, &QEventLoop::quit);
  Poll.start(WaitPollMs);
  Limit.start(TimeLimitMs);
  Loop.exec();
  return Reap(WNOHANG);
}

bool TOpenerProcess::Succeeded() const {
  return FEnded && FStatus >= 0 && WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0;
}

void TOpenerProcess::KillAll() {
  if (FPid < 0 || FEnded) return;
  // Not reaped yet, so its process group's number cannot have gone to another group.
  ::kill(-FPid, SIGKILL);
  Reap(0);
}
