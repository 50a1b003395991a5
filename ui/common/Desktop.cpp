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

  // xdg-open returns once it has handed the file to the desktop's handler (or, for some
  // handlers, once that has ended), so its exit status says whether the file opened.
  bool OpenFile(const QString& Path) override {
    const QString Opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (Opener.isEmpty()) return false;
    // One still running when the wait ends goes with P, and all it started with it.
    TOpenerProcess P;
    return P.Start(Opener, {QFileInfo(Path).absoluteFilePath()}) && P.Wait(OpenerTimeLimitMs()) && P.Succeeded();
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
