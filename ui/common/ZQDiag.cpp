/*
 * Sends every box and the help page to replaceable targets: MessageBoxes() gives the set put in
 * with SetMessageBoxes, or else a static Qt-based one, and the box helpers differ only in kind and
 * caption. RunGuarded turns any exception from a handler into an error box. HtmlHelp checks the
 * page, hands it to Desktop().OpenFile and reports a failed opening from that callback, keeping a
 * second call out with a static flag until the first has finished.
 */
#include "ui/common/ZQDiag.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>

#include "platform/Paths.h"
#include "ui/common/Desktop.h"

namespace {
class TSystemBoxes : public TMessageBoxes {
public:
  bool Show(TBoxKind Kind, const QString& Caption, const QString& Message) override {
    // QApplication::activeWindow() may be null; the box then has no parent.
    QWidget* Parent = QApplication::activeWindow();
    // Texts break lines with CR as well as CR LF; Qt breaks at LF only.
    QString Text = Message;
    // CR LF is replaced first; otherwise "a\r\nb" would become "a\n\nb" instead of "a\nb".
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    switch (Kind) {
      case TBoxKind::Error:
        QMessageBox::critical(Parent, Caption, Text);
        // Error and information boxes ask nothing, so they always answer false.
        return false;
      case TBoxKind::Information:
        QMessageBox::information(Parent, Caption, Text);
        return false;
      case TBoxKind::Question:
        // No is the default button, so pressing Enter without choosing answers false.
        return QMessageBox::question(Parent, Caption, Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
      case TBoxKind::OKCancel:
        return QMessageBox::question(Parent, Caption, Text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
               QMessageBox::Ok;
    }
    // Reached only for a value outside the four kinds.
    return false;
  }
};

// Null means MessageBoxes() returns the system boxes.
TMessageBoxes* Replacement = nullptr;

const char* const HelpNotInstalled = "HHCtrl.OCX not installed!\r HTMLHELP cannot displayed!";
}  // namespace

TMessageBoxes& MessageBoxes() {
  static TSystemBoxes System;
  return Replacement ? *Replacement : System;
}

void SetMessageBoxes(TMessageBoxes* Boxes) { Replacement = Boxes; }

QString ApplicationTitle() { return QStringLiteral("Quillon"); }

void ErrorBox(const std::string& Msg) {
  MessageBoxes().Show(TBoxKind::Error, ApplicationTitle(), QString::fromStdString(Msg));
}

void InfoBox(const std::string& Msg) {
  MessageBoxes().Show(TBoxKind::Information, ApplicationTitle(), QString::fromStdString(Msg));
}

bool YesNoBox(const std::string& Msg) {
  return MessageBoxes().Show(TBoxKind::Question, ApplicationTitle(), QString::fromStdString(Msg));
}

void ErrorBoxCaption(const std::string& Msg, const std::string& Caption) {
  MessageBoxes().Show(TBoxKind::Error, QString::fromStdString(Caption), QString::fromStdString(Msg));
}

void RunGuarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& E) {
    ErrorBox(E.what());
  } catch (...) {
    ErrorBox("Unknown Error");
  }
}

std::string HelpFileName() { return ProgramDir() + "Help/index.html"; }

void HtmlHelp(const std::string& FileName) {
  // One at a time: another while the desktop takes the page, or while its box is up, is
  // that same one.
  static bool Opening = false;
  if (Opening) return;
  const QFileInfo Page(QString::fromStdString(FileName));
  // The throw comes before Opening is set, so a missing page never leaves the flag stuck.
  if (!Page.isFile() || !Page.isReadable()) throw EHtmlHelpError(HelpNotInstalled);
  Opening = true;
  Desktop().OpenFile(Page.absoluteFilePath(), [](bool Opened) {
    // The guard clears Opening only after the error box has closed, so a call made while that
    // modal box is up returns at once; it still clears the flag if ErrorBox throws.
    const auto Done = qScopeGuard([] { Opening = false; });
    if (!Opened) ErrorBox(HelpNotInstalled);
  });
}
