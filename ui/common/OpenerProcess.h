#pragma once
// The desktop's opener run as a child of the program: in a session of its own, so that it
// can be ended together with everything it started, and waited for with the GUI running.
#include <sys/types.h>

#include <QString>
#include <QStringList>

class TOpenerProcess {
public:
  TOpenerProcess() = default;
  TOpenerProcess(const TOpenerProcess&) = delete;
  TOpenerProcess& operator=(const TOpenerProcess&) = delete;
  // One still held then is ended as by KillAll.
  ~TOpenerProcess();

  // Starts Program with Args, its input from /dev/null, its output on the program's own.
  // False when it could not be started (not executable, a bad interpreter line).
  bool Start(const QString& Program, const QStringList& Args);
  // Runs the GUI's events until the process has ended, TimeLimitMs have passed or the
  // program quits (which ends every event loop). True when it has ended.
  bool Wait(int TimeLimitMs);
  // It has ended with exit status 0.
  bool Succeeded() const;
  // Ends it and every process left in its session's process group, and reaps it.
  void KillAll();

private:
  bool Reap(int Options);
  pid_t FPid = -1;
  int FStatus = 0;
  bool FEnded = false;
};
