#pragma once
// Opening addresses and files with the desktop's own programs (browser, mail client,
// package installer). Tests put in a recorder so that nothing opens on the user's desktop.
#include <QString>
#include <QUrl>
#include <functional>

class TDesktop {
public:
  virtual ~TDesktop() = default;
  // Hands the address on without waiting; true when the desktop took it (not whether the
  // program it starts can show it).
  virtual bool OpenUrl(const QUrl& Url) = 0;
  // Opens a local file and tells Done, once, whether it opened. Here it goes to OpenUrl as a
  // file address and Done gets OpenUrl's result at once. The system's desktop runs its
  // opener, xdg-open, and Done follows from the GUI's event loop, at the latest after
  // OpenerTimeLimitMs(): false when there is none on PATH or it could not start, crashed or
  // exited otherwise within that time; true when it exited with status 0, or still runs
  // then (it runs the file's handler until that ends): it is left running.
  virtual void OpenFile(const QString& Path, std::function<void(bool Opened)> Done) {
    Done(OpenUrl(QUrl::fromLocalFile(Path)));
  }
};

TDesktop& Desktop();
// Replaces the desktop (nullptr: the real one again). The caller keeps ownership.
void SetDesktop(TDesktop* D);

// How long OpenFile waits for the opener's exit status; tests change it.
constexpr int DefaultOpenerTimeLimitMs = 3000;
int& OpenerTimeLimitMs();
