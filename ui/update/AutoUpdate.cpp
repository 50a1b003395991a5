/*
 * Runs the update dialog. StartUpdate stops the server and hides the tray icon through UpdateHost,
 * posts WM_STARTDOWNLOAD and runs the dialog modally; event() turns that message into Download.
 * Download picks a file name in the private update folder, streams the HTTP body into it while the
 * client's callbacks feed the progress labels, checks the result and hands the package to the
 * desktop's opener. PackageHandedOn then quits the program, or gives up with an error box.
 * FCancelled, FDownloadRan and FServerRestored make sure the server is restored at most once,
 * whether the user cancels, the transfer fails or the dialog closes before the download starts.
 */
#include "ui/update/AutoUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <climits>
#include <cmath>

#include "engine/settings/LangDefs.h"
#include "engine/settings/LangFormat.h"
#include "engine/settings/VexaBase.h"
#include "platform/PrivateFiles.h"
#include "ui/common/Desktop.h"
#include "ui/common/MultiLang.h"
#include "ui/common/WindowMessages.h"
#include "ui/common/ZQDiag.h"
#include "ui/update/DownloadAnimation.h"
#include "ui/update/UpdateHost.h"

// The destructor clears this only while it still points at that dialog.
TFormUpdate* FormUpdate = nullptr;

namespace {
bool Exists(const std::string& Path) {
  struct stat St;
  // lstat reports a symbolic link itself as existing, whatever its target.
  return ::lstat(Path.c_str(), &St) == 0;
}

QLabel* NewLabel(QWidget* Parent, const char* Name, const char* Text, int X, int Y, int W, int H,
                 bool Right = false) {
  auto* L = new QLabel(QString::fromUtf8(Text), Parent);
  L->setObjectName(QString::fromLatin1(Name));
  L->setGeometry(X, Y, W, H);
  if (Right) L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return L;
}

// Clamps a byte count to 0..INT_MAX for the progress bar; a 5 GB count shows as INT_MAX.
int BarValue(int64_t V) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(V, 0), INT_MAX)); }
}  // namespace

TFormUpdate::TFormUpdate(QWidget* Owner, const TAvailableRelease& Release) : QDialog(Owner), FRelease(Release) {
  setObjectName(QStringLiteral("FormUpdate"));
  setWindowTitle(QStringLiteral("Auto Update"));
  setFixedSize(394, 252);
  Label1 = NewLabel(this, "Label1", "Downloading the update file ...", 12, 10, 370, 18);
  Animate1 = new TDownloadAnimation(this);
  Animate1->setObjectName(QStringLiteral("Animate1"));
  Animate1->setGeometry(12, 32, 370, 56);
  Animate1->setAccessibleName(QStringLiteral("Download animation"));
  Label2 = NewLabel(this, "Label2", "Downloading:", 12, 98, 160, 18);
  LabelDownloadFile = NewLabel(this, "LabelDownloadFile", "", 130, 98, 252, 18);
  Label3 = NewLabel(this, "Label3", "Download Rate:", 12, 120, 180, 18);
  LabelDownloadRate = NewLabel(this, "LabelDownloadRate", "", 200, 120, 182, 18, true);
  Label4 = NewLabel(this, "Label4", "Estimated Time Remaining:", 12, 142, 180, 18);
  LabelTimeRemaining = NewLabel(this, "LabelTimeRemaining", "0:00:00", 200, 142, 182, 18, true);
  LabelProgress = NewLabel(this, "LabelProgress", "", 12, 166, 370, 18, true);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(12, 186, 370, 18);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setValue(0);
  BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnCancel->setGeometry(307, 218, 75, 25);
  BtnCancel->setAutoDefault(false);
  connect(BtnCancel, &QPushButton::clicked, this, [this] { RunGuarded([this] { BtnCancelClick(); }); });
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }); });

  // During the blocking Get the client calls OnIdle to process events, which is how Cancel clicks
  // and repaints get through during a transfer.
  HTTPClient.IdleMs = 50;
  HTTPClient.OnIdle = &TFormUpdate::ProcessMessages;
  HTTPClient.OnWorkBegin = [this](int64_t Max) { RunGuarded([&] { HTTPClientWorkBegin(Max); }); };
  HTTPClient.OnWork = [this](int64_t Count) { RunGuarded([&] { HTTPClientWork(Count); }); };
  HTTPClient.OnWorkEnd = [this] { RunGuarded([&] { HTTPClientWorkEnd(); }); };
  if (const QScreen* S = QGuiApplication::primaryScreen()) move(S->availableGeometry().center() - rect().center());
  FormCreate();
}

TFormUpdate::~TFormUpdate() {
  if (FormUpdate == this) FormUpdate = nullptr;
}

void TFormUpdate::FormCreate() {
  LoadFormLanguage(this, LanguageDir() + LanguageName.get());
  FDownloading = false;
}

void TFormUpdate::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

int TFormUpdate::StartUpdate() {
  TUpdateHost& Host = UpdateHost();
  // Remembered so that RestoreServer starts the server again only when it had been running.
  FServerWasRunning = Host.ServerRunning && Host.ServerRunning();
  if (FServerWasRunning && Host.StopServer) Host.StopServer();
  if (Host.ShowTrayIcon) Host.ShowTrayIcon(false);
  // Posted rather than called, so Download runs from exec()'s event loop once the dialog is up.
  PostWindowMessage(this, WM_STARTDOWNLOAD);
  const int Result = exec();
  // Closed before the download began: nothing was fetched, and nothing will be.
  if (!FDownloadRan) {
    FCancelled = true;
    RestoreServer();
  }
  return Result;
}

bool TFormUpdate::event(QEvent* E) {
  if (static_cast<unsigned>(E->type()) == WM_STARTDOWNLOAD) {
    RunGuarded([this] { Download(); });
    return true;
  }
  return QDialog::event(E);
}

// Escape and the window's close button are the Cancel button.
void TFormUpdate::reject() { RunGuarded([this] { BtnCancelClick(); }); }

bool TFormUpdate::Quitting() {
  const TUpdateHost& Host = UpdateHost();
  // A host without a Quitting callback is never quitting.
  return Host.Quitting && Host.Quitting();
}

void TFormUpdate::RestoreServer() {
  // The program ends: the server stays stopped.
  if (FServerRestored || Quitting()) return;
  FServerRestored = true;
  TUpdateHost& Host = UpdateHost();
  if (FServerWasRunning && Host.StartServer) Host.StartServer();
  if (Host.ShowTrayIcon) Host.ShowTrayIcon(true);
}

void TFormUpdate::GiveUp(const std::string& Message) {
  ErrorBox(Message);
  RestoreServer();
  // Calls QDialog::done directly, because reject() would go to BtnCancelClick.
  QDialog::done(QDialog::Rejected);
}

void TFormUpdate::Download() {
  FDownloadRan = true;
  // Cancel or the program's end may come while the download prepares: then no transfer
  // starts.
  auto CancelledNow = [this] {
    // BtnCancelClick closes without restoring, so whichever step notices the cancel does it.
    if (FCancelled) RestoreServer();
    return FCancelled || Quitting();
  };
  if (CancelledNow()) return;
  // Draws the dialog and lets a Cancel already queued arrive before any file work.
  repaint();
  ProcessMessages();
  if (CancelledNow()) return;

  std::string FileName = UpdateFileName(FRelease.DownloadURL);
  const std::string Folder = UpdateFolder();
  if (FileName.empty() || !MakePrivateFolder(Folder)) {
    ErrorBox(LangStrings[96]);
    RestoreServer();
    return;
  }
  // An earlier file that cannot be removed (still open in an installer) is avoided.
  while (Exists(Folder + FileName)) {
    if (::unlink((Folder + FileName).c_str()) == 0 && !Exists(Folder + FileName)) break;
    FileName = "qvu" + FileName;
    ProcessMessages();
  }
  ProcessMessages();
  if (CancelledNow()) return;

  const std::string Path = Folder + FileName;
  // O_NOFOLLOW refuses a link planted at that name, and 0600 keeps the file to its owner.
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) {
    ErrorBox(LangStrings[96]);
    RestoreServer();
    return;
  }
  FDownloadFile = Path;
  FStartTime = Now();
  Animate1->Play();
  LabelDownloadFile->setText(QString::fromStdString(LangFmt(97, "Quillon Pro", FRelease.NewVersion)));
  Timer1->start();

  // Writes the whole chunk, retrying on EINTR and short writes; a failed or zero write returns
  // false.
  HTTPClient.OnData = [Fd](const char* Data, size_t Size) {
    while (Size > 0) {
      const ssize_t N = ::write(Fd, Data, Size);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return false;
      Data += N;
      Size -= static_cast<size_t>(N);
    }
    return true;
  };
  const bool Complete = HTTPClient.Get(FRelease.DownloadURL);
  Timer1->stop();
  Animate1->Stop();
  const bool Closed = ::close(Fd) == 0;

  // A quit disconnected the transfer: whatever arrived is not installed.
  if (CancelledNow()) return;
  std::string Failure;
  // The checks go in this order: an HTTP status other than 200, then a size mismatch (600 of 1000
  // announced bytes gives "Incomplete transfer: 600 of 1000 bytes received"), then an unfinished
  // Get, then a failed close.
  if (HTTPClient.ResponseCode() != 200)
    Failure = HTTPClient.ResponseText().empty() ? HTTPClient.ErrorText() : HTTPClient.ResponseText();
  else if (FTotalSize > 0 && FReceivedSize != FTotalSize)
    // A connection cut before the announced size is no release to install.
    Failure = "Incomplete transfer: " + std::to_string(FReceivedSize) + " of " + std::to_string(FTotalSize) +
              " bytes received";
  else if (!Complete)
    Failure = HTTPClient.ErrorText();
  else if (!Closed)
    Failure = "Write error";
  if (!Failure.empty()) {
    GiveUp(LangFmt(98, Failure));
    return;
  }

  // The opener has a few seconds to fail; it cannot be called back meanwhile, and the
  // window stays up until it has told.
  BtnCancel->setEnabled(false);
  // The QPointer makes the callback do nothing if the dialog is gone by then; Path is captured by
  // value for the message.
  Desktop().OpenFile(QString::fromStdString(Path), [Self = QPointer<TFormUpdate>(this), Path](bool Opened) {
    if (Self) RunGuarded([&] { Self->PackageHandedOn(Opened, Path); });
  });
}

void TFormUpdate::PackageHandedOn(bool Opened, const std::string& Path) {
  if (Quitting()) return;
  // Nothing on the desktop opens the package, or its opener failed: ending now would leave
  // no server and nothing installed. The file stays for the user to install.
  if (!Opened) {
    GiveUp(LangFmt(108, Path));
    return;
  }
  // The installer it started, still running or not, is the user's now.
  QDialog::done(QDialog::Rejected);
  if (UpdateHost().QuitProgram) UpdateHost().QuitProgram();
}

void TFormUpdate::BtnCancelClick() {
  // Escape and the close button too, while the package is with the opener.
  if (!BtnCancel->isEnabled()) return;
  if (FDownloading) {
    // While bytes are arriving, the user is asked first; answering No lets the transfer go on.
    if (!YesNoBox(LangStrings[95])) return;
  }
  // Also while the download still prepares or connects: no transfer is wanted any more.
  FCancelled = true;
  // Disconnect ends the running Get, after which Download sees FCancelled and restores the server.
  HTTPClient.Disconnect();
  QDialog::done(QDialog::Rejected);
}

void TFormUpdate::HTTPClientWorkBegin(int64_t WorkCountMax) {
  FDownloading = true;
  FStartTime = Now();
  // An unknown size (below 1) gives the bar the maximum INT_MAX.
  ProgressBar1->setMaximum(WorkCountMax < 1 ? INT_MAX : BarValue(WorkCountMax));
  FRate = 0;
  FTotalSize = WorkCountMax;
  UpdateProgress();
}

void TFormUpdate::HTTPClientWork(int64_t WorkCount) {
  // WorkCount is the total received so far, which is what Download compares with FTotalSize.
  FReceivedSize = WorkCount;
  ProgressBar1->setValue(BarValue(WorkCount));
}

void TFormUpdate::HTTPClientWorkEnd() {
  FDownloading = false;
  UpdateProgress();
}

QString TFormUpdate::FormatOneDecimal(double Value) {
  // Rounds to one decimal and drops a ".0": 3.26 gives "3.3" and 12.04 gives "12"; the point
  // follows the locale, so "3,3" in a German locale.
  const double R = std::round(Value * 10) / 10;
  QString S = QString::number(R, 'f', std::fabs(R - std::trunc(R)) < 1e-9 ? 0 : 1);
  return S.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

void TFormUpdate::UpdateProgress() {
  // Now() counts in days; SecsPerDay turns the difference into seconds.
  const double Seconds = (Now() - FStartTime) * SecsPerDay;
  // 2048000 bytes in 10 seconds gives 200 KB/s.
  if (Seconds > 0) FRate = double(FReceivedSize) / 1024 / Seconds;
  // Without an announced size there is nothing to count down to.
  double Left = 100000;
  // With 4096000 bytes announced, 2048000 received and 200 KB/s, 10 seconds are left.
  if (FRate > 0 && FTotalSize > 0) Left = std::max(0.0, double(FTotalSize - FReceivedSize) / 1024 / FRate);
  // A rate above 1000 KB/s in the first 3 seconds is left blank rather than shown.
  if (FRate > 1000 && Seconds < 3)
    LabelDownloadRate->clear();
  else
    LabelDownloadRate->setText(FormatOneDecimal(FRate) + QStringLiteral(" KB/s"));
  if (Left < 100000) {
    const int64_t T = static_cast<int64_t>(Left);
    // 3725 seconds show as "1:02:05".
    LabelTimeRemaining->setText(QString::asprintf("%d:%02d:%02d", int(T / 3600), int((T / 60) % 60), int(T % 60)));
  } else {
    LabelTimeRemaining->setText(QStringLiteral("?:??:??"));
  }
  const QString Received = FormatOneDecimal(double(FReceivedSize) / 1024) + QStringLiteral(" KB");
  // Shown as, for example, "512 KB/1024 KB", or only the received amount when no size was
  // announced.
  if (FTotalSize > 0)
    LabelProgress->setText(Received + QLatin1Char('/') + FormatOneDecimal(double(FTotalSize) / 1024) +
                           QStringLiteral(" KB"));
  else
    LabelProgress->setText(Received);
  ProgressBar1->setValue(BarValue(FReceivedSize));
  ProcessMessages();
}
