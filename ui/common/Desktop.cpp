#include "ui/common/Desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>

#include "ui/common/OpenerProcess.h"

namespace {
class TSystemDesktop : public TDesktop {
public:
  // Qt starts the opener detached: the window never waits for it.
  bool OpenUrl(const QUrl& Url) override { return QDesktopServices::openUrl(Url); }

  // xdg-open fails within a fraction of a second when nothing handles the file; otherwise
  // it returns once it has handed the file on, or, for handlers that it runs in the
  // foreground, once the handler ends, which may be hours later.
  void OpenFile(const QString& Path, std::function<void(bool Opened)> Done) override {
    const QString Opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (Opener.isEmpty()) {
      Done(false);
      return;
    }
    RunOpener(Opener, {QFileInfo(Path).absoluteFilePath()}, OpenerTimeLimitMs(), std::move(Done));
  }
};

TDesktop* Replacement = nullptr;
}  // namespace

TDesktop& Desktop() {
  static TSystemDesktop System;
  return Replacement ? *Replacement : System;
}

void SetDesktop(TDesktop* D) { Replacement = D; }

int& OpenerTimeLimitMs() {
  static int Limit = DefaultOpenerTimeLimitMs;
  return Limit;
}
