#pragma once
// Opening addresses and files with the desktop's own programs (browser, mail client,
// package installer). Tests put in a recorder so that nothing opens on the user's desktop.
#include <QString>
#include <QUrl>

class TDesktop {
public:
  virtual ~TDesktop() = default;
  // Hands the address on without waiting; true when the desktop took it (not whether the
  // program it starts can show it).
  virtual bool OpenUrl(const QUrl& Url) = 0;
  // Opens a local file. Here it goes to OpenUrl as a file address: no wait, and the result
  // is OpenUrl's. The system's desktop runs its opener, xdg-open, and waits for it, the GUI
  // running meanwhile, at most OpenerTimeLimitMs(): true when it exited with status 0;
  // false when there is none on PATH or it could not start, crashed or exited otherwise,
  // and when it is still running as the wait ends (the time limit, or the program quits):
  // it is then ended together with every process it started.
  virtual bool OpenFile(const QString& Path) { return OpenUrl(QUrl::fromLocalFile(Path)); }
};

TDesktop& Desktop();
// Replaces the desktop (nullptr: the real one again). The caller keeps ownership.
void SetDesktop(TDesktop* D);

// How long OpenFile waits for the opener; tests shorten it.
constexpr int DefaultOpenerTimeLimitMs = 60000;
int& OpenerTimeLimitMs();
