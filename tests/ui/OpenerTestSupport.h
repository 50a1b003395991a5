#pragma once
// A stand-in for the desktop's opener: an xdg-open script first on PATH for the life of the
// object (or, with no script, nothing on PATH at all, so that nothing opens the user's real
// desktop). It notes its PID and its arguments beside itself, then runs the script's body;
// a body that starts a child notes the child's PID in "$0.child".
#include <signal.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A script body that starts a child that runs for half a minute, notes it in "$0.child" and
// waits for it, also past a signal the script catches: an opener or handler that stays.
inline const QString KeepsRunning =
    QStringLiteral("/bin/sleep 30 & echo $! > \"$0.child\"; while kill -0 $! 2>/dev/null; do wait $!; done");

// A child of ours that has ended and been collected, so no zombie is left; false for 0.
inline bool Collected(pid_t Pid) { return Pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(Pid)); }

class TStandInOpener {
public:
  // Body empty: no opener on PATH. Interpreter: the script's first line.
  TStandInOpener(const std::string& Root, const QString& Body, const std::string& Interpreter = "#!/bin/sh")
      : FBin(Root + "bin/"), FOldPath(qgetenv("PATH")) {
    std::filesystem::create_directories(FBin);
    if (!Body.isEmpty()) Write(Body, Interpreter);
    qputenv("PATH", QByteArray::fromStdString(FBin) + (Body.isEmpty() ? "" : ":" + FOldPath));
  }
  // What the opener left running is ended with its process group.
  ~TStandInOpener() {
    qputenv("PATH", FOldPath);
    EndGroup();
  }

  // Puts an opener in place (or replaces it); its earlier notes go.
  void Write(const QString& Body, const std::string& Interpreter = "#!/bin/sh") {
    EndGroup();
    for (const char* Note : {".args", ".pid", ".child"}) std::filesystem::remove(Script() + Note);
    std::ofstream(Script()) << Interpreter << "\necho $$ > \"$0.pid\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                            << Body.toStdString() << "\n";
    std::filesystem::permissions(Script(), std::filesystem::perms::owner_all);
  }

  std::string Script() const { return FBin + "xdg-open"; }
  // Its arguments, one a line; empty when it did not run.
  std::string Args() const { return Note(".args"); }
  pid_t Pid() const { return std::atoi(Note(".pid").c_str()); }
  pid_t Child() const { return std::atoi(Note(".child").c_str()); }

  // The process runs (a zombie has ended); false for 0.
  static bool Alive(pid_t Pid) {
    char State = 0;
    return Pid > 0 && Stat(Pid, State) >= 0 && State != 'Z' && State != 'X';
  }

private:
  std::string Note(const char* Suffix) const {
    std::ifstream In(Script() + Suffix);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // The process group of Pid (-1 when there is no such process) and its state letter.
  static pid_t Stat(pid_t Pid, char& State) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(In, Line)) return -1;
    std::istringstream Rest(Line.substr(Line.rfind(')') + 1));
    pid_t Parent = 0, Group = -1;
    Rest >> State >> Parent >> Group;
    return Group;
  }
  // The opener runs in a session of its own: its group is its PID, while one of the
  // processes it started still has it.
  void EndGroup() const {
    const pid_t Group = Pid();
    char State = 0;
    for (const pid_t P : {Group, Child()})
      if (Alive(P) && Stat(P, State) == Group) {
        ::kill(-Group, SIGKILL);
        return;
      }
  }

  std::string FBin;
  QByteArray FOldPath;
};
