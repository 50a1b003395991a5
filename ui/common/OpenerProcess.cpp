#include "ui/common/OpenerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <cerrno>
#include <vector>

extern char** environ;

namespace {
// How often the opener is looked at during the wait, and afterwards until it has ended.
constexpr int WaitPollMs = 10;
constexpr int ReapPollMs = 1000;

// -1 when it could not be started (not executable, a bad interpreter line).
pid_t Spawn(const QString& Program, const QStringList& Args) {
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
  // Its own session keeps it and the handler it starts out of the terminal's signals and
  // the program's process group, so that they outlive the program. It gets the signals the
  // program blocks or ignores (SIGPIPE) back as a fresh program has them.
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
  return Error == 0 ? Pid : -1;
}

// Looks at one opener with waitpid(WNOHANG) on its PID from a timer: often until the wait
// ends, then seldom until it has ended and is collected, so that no zombie stays behind.
// That needs no SIGCHLD handler, which would compete with Qt's for its own processes, and
// no thread; a double fork would leave nothing to collect, but would hide the exit status
// that tells an opener that failed at once. The application owns the watch: at its end the
// watch goes and the opener stays, to be collected by whoever inherits it.
class TOpenerWatch : public QObject {
public:
  TOpenerWatch(pid_t Pid, int WaitMs, std::function<void(bool)> Done)
      : QObject(QCoreApplication::instance()), FPid(Pid), FDone(std::move(Done)) {
    connect(&FPoll, &QTimer::timeout, this, [this] { Look(); });
    FLimit.setSingleShot(true);
    connect(&FLimit, &QTimer::timeout, this, [this] {
      FPoll.start(ReapPollMs);
      Report(true);
    });
    FPoll.start(WaitPollMs);
    FLimit.start(WaitMs);
  }

private:
  void Look() {
    int Status = 0;
    pid_t R;
    do R = ::waitpid(FPid, &Status, WNOHANG);
    while (R < 0 && errno == EINTR);
    if (R == 0) return;
    FPoll.stop();
    FLimit.stop();
    // Collected elsewhere (ECHILD): how it ended is unknown, so it did not open the file.
    Report(R == FPid && WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    deleteLater();
  }
  // Once only; the caller's part may show a modal box, with both timers settled first.
  void Report(bool Opened) {
    if (!FDone) return;
    const std::function<void(bool)> Done = std::move(FDone);
    FDone = nullptr;
    Done(Opened);
  }

  const pid_t FPid;
  std::function<void(bool)> FDone;
  QTimer FPoll, FLimit;
};
}  // namespace

void RunOpener(const QString& Program, const QStringList& Args, int WaitMs, std::function<void(bool Opened)> Done) {
  const pid_t Pid = Spawn(Program, Args);
  if (Pid < 0) {
    Done(false);
    return;
  }
  new TOpenerWatch(Pid, WaitMs, std::move(Done));
}
