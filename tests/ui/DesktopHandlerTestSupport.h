#pragma once
// The real xdg-open (Debian's xdg-utils) in its generic mode, as on a bare window manager,
// with a stand-in handler as the default application for HTML pages and .deb packages,
// registered with xdg-mime in the test's own folders. In that mode xdg-open runs the
// handler in the foreground and returns only when it ends.
//
// The handler notes beside itself, one line a run, its PID ("$0.runs") and its parent's, the
// opener's ("$0.opener"); its arguments ("$0.args"); each TERM, INT or HUP it gets
// ("$0.signals"); and a child its body starts ("$0.child"). Every process noted that still
// runs is ended by its PID with the object.
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OpenerTestSupport.h"

class TDesktopHandler {
public:
  // The real opener on PATH, and the xdg-mime it asks.
  static bool Installed() {
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty();
  }

  // Root: the test's folder, HOME meanwhile; DataHome: the test's XDG_DATA_HOME, for the
  // handler's .desktop file (xdg-mime writes the default into the mimeapps.list of the
  // test's XDG_CONFIG_HOME). Body: what the handler does after its notes.
  TDesktopHandler(const std::string& Root, const std::string& DataHome, const QString& Body) : FDir(Root + "handler/") {
    // No desktop environment, a display to open on (xdg-open needs one), no session bus or
    // browser of the user's; the saved values come back with the object.
    for (const char* Name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "LXQT_SESSION_CONFIG", "DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "BROWSER"})
      Set(Name, nullptr);
    Set("WAYLAND_DISPLAY", "quillon-test-no-display");
    Set("HOME", Root.c_str());

    std::filesystem::create_directories(FDir);
    std::ofstream(Script()) << "#!/bin/sh\n"
                            << "echo $$ >> \"$0.runs\"\necho $PPID >> \"$0.opener\"\n"
                            << "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                            << "trap 'echo TERM >> \"$0.signals\"' TERM\ntrap 'echo INT >> \"$0.signals\"' INT\n"
                            << "trap 'echo HUP >> \"$0.signals\"' HUP\n"
                            << Body.toStdString() << "\n";
    std::filesystem::permissions(Script(), std::filesystem::perms::owner_all);
    const std::string Apps = DataHome + "applications/";
    std::filesystem::create_directories(Apps);
    std::ofstream(Apps + "quillon-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Handler\nExec=" << Script() << " %f\n";
    FRegistered = QProcess::execute(QStringLiteral("xdg-mime"),
                                    {"default", "quillon-test-handler.desktop", "text/html",
                                     "application/vnd.debian.binary-package"}) == 0;
  }
  ~TDesktopHandler() {
    EndAll();
    for (auto It = FSaved.rbegin(); It != FSaved.rend(); ++It) {
      if (It->second.isNull())
        qunsetenv(It->first.c_str());
      else
        qputenv(It->first.c_str(), It->second);
    }
  }
  TDesktopHandler(const TDesktopHandler&) = delete;
  TDesktopHandler& operator=(const TDesktopHandler&) = delete;

  // xdg-mime took the handler as the default.
  bool Registered() const { return FRegistered; }
  // How often the handler ran; the first run's PID, its opener's and its child's (0 when none).
  int Runs() const { return int(Pids(".runs").size()); }
  pid_t Pid() const { return First(".runs"); }
  pid_t Opener() const { return First(".opener"); }
  pid_t Child() const { return First(".child"); }
  std::string Args() const { return Note(".args"); }
  // The signals it caught, one a line.
  std::string Signals() const { return Note(".signals"); }
  // Lets a body that waits for it with WaitForGo go on.
  void Go() const { std::ofstream(Script() + ".go").flush(); }
  static QString WaitForGo() { return QStringLiteral("while [ ! -e \"$0.go\" ]; do /bin/sleep 0.05; done; "); }

  // Ends every process noted, by its PID, the openers first, so that none starts another
  // handler; only those still in an opener's session, so never one that took a PID again.
  void EndAll() const {
    const std::vector<pid_t> Sessions = Pids(".opener");
    for (const char* Suffix : {".opener", ".runs", ".child"})
      for (const pid_t P : Pids(Suffix))
        if (P > 0 && std::find(Sessions.begin(), Sessions.end(), ::getsid(P)) != Sessions.end()) ::kill(P, SIGKILL);
  }

private:
  std::string Script() const { return FDir + "quillon-test-handler"; }
  std::string Note(const char* Suffix) const {
    std::ifstream In(Script() + Suffix);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  std::vector<pid_t> Pids(const char* Suffix) const {
    std::ifstream In(Script() + Suffix);
    std::vector<pid_t> R;
    for (pid_t P; In >> P;) R.push_back(P);
    return R;
  }
  pid_t First(const char* Suffix) const {
    const std::vector<pid_t> P = Pids(Suffix);
    return P.empty() ? 0 : P.front();
  }
  void Set(const char* Name, const char* Value) {
    FSaved.emplace_back(Name, qEnvironmentVariableIsSet(Name) ? qgetenv(Name) : QByteArray());
    if (Value)
      qputenv(Name, Value);
    else
      qunsetenv(Name);
  }

  std::string FDir;
  std::vector<std::pair<std::string, QByteArray>> FSaved;
  bool FRegistered = false;
};
