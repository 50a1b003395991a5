/*
 * Starts, watches and ends the helper programs of tests. Spawn forks and execs with the child's
 * output redirected. Start, StartPiped and Run keep the child's pid in FPid. Running, Stop, Wait
 * and Run reap the child, turn its status into a shell-style code with ExitCode, and set FPid back
 * to -1. WaitListening polls Running together with WaitForListener, so a child that has ended is
 * reported at once, with its log.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/LoopbackSockets.h"
#include "support/TestEnv.h"

namespace {
// Runs Argv in a new child with OutFd as its standard output and error; the child's pid.
pid_t Spawn(const std::vector<std::string>& Argv, int OutFd, int CloseFd) {
  // The argument array points into Argv's strings and is built before fork, so the child needs
  // nothing more than execvp.
  std::vector<char*> Args;
  for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  const pid_t Pid = fork();
  if (Pid == 0) {
    if (CloseFd >= 0) close(CloseFd);
    if (OutFd >= 0) {
      dup2(OutFd, 1);
      dup2(OutFd, 2);
    }
    execvp(Args[0], Args.data());
    // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
    // buffers, and 127 is the code a shell reports for a command it cannot run.
    _exit(127);
  }
  return Pid;
}

// A waitpid status as a shell tells it: the exit code, or 128 + the signal that ended it.
int ExitCode(int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status); }
}  // namespace

bool TChildProcess::Start(const std::vector<std::string>& Argv, const std::string& LogFile) {
  Stop();
  // The descriptor is opened with O_CLOEXEC, but the dup2 copies on descriptors 1 and 2 drop that
  // flag, so only they survive the exec.
  const int Out = open(LogFile.empty() ? "/dev/null" : LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t Pid = Spawn(Argv, Out, -1);
  if (Out >= 0) close(Out);
  if (Pid < 0) return false;
  FPid = Pid;
  FName = Argv.empty() ? "" : Argv[0];
  FLogFile = LogFile;
  // A program that cannot be run ends at once with 127.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Running();
}

bool TChildProcess::StartPiped(const std::vector<std::string>& Argv, int& ReadFd) {
  Stop();
  int P[2];
  if (pipe2(P, O_CLOEXEC) != 0) return false;
  const pid_t Pid = Spawn(Argv, P[1], P[0]);
  close(P[1]);
  if (Pid < 0) {
    close(P[0]);
    return false;
  }
  FPid = Pid;
  ReadFd = P[0];
  return true;
}

bool TChildProcess::Running() {
  if (FPid <= 0) return false;
  int Status = 0;
  if (waitpid(FPid, &Status, WNOHANG) == 0) return true;
  FExitStatus = ExitCode(Status);
  FPid = -1;
  return false;
}

std::string TChildProcess::WaitListening(const std::string& IP, int Port, int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto Until = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  bool Heard = false;
  // The log is read only when a message is built, so it holds everything the child wrote up to its
  // end.
  auto Output = [&] { return FLogFile.empty() ? std::string() : "; its output:\n" + TTestEnv::ReadFile(FLogFile); };
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (!Running())
      return FName + " ended " + (Heard ? "right after it began to listen" : "before it listened") + " on " + IP +
             ":" + std::to_string(Port) + ", exit status " + std::to_string(FExitStatus) + Output();
    if (Clock::now() >= Until) break;
    // Once it listens, it is watched a little longer: a program that fails right after it
    // opened its socket (dropping its privileges, say) has ended by then.
    if (!Heard && WaitForListener(IP, Port, 1)) {
      Heard = true;
      Until = Clock::now() + std::chrono::milliseconds(200);
    }
  }
  if (Heard) return "";
  return FName + " does not listen on " + IP + ":" + std::to_string(Port) + " after " + std::to_string(TimeoutMs) +
         " ms" + Output();
}

int TChildProcess::Stop(int TimeoutMs) {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  int Status = 0;
  // The child is polled every 10 ms, so the default of 1000 ms allows about 100 checks before
  // SIGKILL.
  for (int Waited = 0; Waited < TimeoutMs; Waited += 10) {
    if (waitpid(FPid, &Status, WNOHANG) != 0) {
      FPid = -1;
      return ExitCode(Status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(FPid, SIGKILL);
  // The blocking wait reaps the killed child, which ExitCode reports as 128 + 9 = 137.
  waitpid(FPid, &Status, 0);
  FPid = -1;
  return ExitCode(Status);
}

int TChildProcess::Wait() {
  if (FPid <= 0) return -1;
  int Status = 0;
  waitpid(FPid, &Status, 0);
  FPid = -1;
  return ExitCode(Status);
}

int TChildProcess::Run(const std::vector<std::string>& Argv, const std::string& LogFile, int TimeoutMs) {
  Stop();
  const int Out = open(LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t Pid = Spawn(Argv, Out, -1);
  if (Out >= 0) close(Out);
  if (Pid < 0) return -1;
  FPid = Pid;
  int Status = 0;
  for (auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
       std::chrono::steady_clock::now() < End; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (waitpid(FPid, &Status, WNOHANG) == FPid) {
      FPid = -1;
      return ExitCode(Status);
    }
  }
  // On timeout the child is stopped, and -1 is returned whatever status Stop got.
  Stop();
  return -1;
}

bool ProgramAvailable(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::string P = Path ? Path : "/usr/bin:/bin";
  // The sbin directories are always searched as well, so tools such as ip are found even when PATH
  // leaves them out.
  P += ":/usr/sbin:/sbin";
  size_t Pos = 0;
  while (Pos <= P.size()) {
    const size_t C = P.find(':', Pos);
    const std::string Dir = P.substr(Pos, C == std::string::npos ? std::string::npos : C - Pos);
    // Empty entries, such as the one from "::", are skipped rather than read as the current
    // directory.
    if (!Dir.empty() && access((Dir + "/" + Name).c_str(), X_OK) == 0) return true;
    if (C == std::string::npos) break;
    Pos = C + 1;
  }
  return false;
}

std::vector<std::string> AsNobody() { return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}; }

// Changing to user 65534 through setpriv needs root, so both the effective uid and the executable
// are checked.
bool CanRunAsNobody() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }
