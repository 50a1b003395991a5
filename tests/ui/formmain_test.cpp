// The main window over a real engine on loopback: start-up order, the server commands
// with their controls, a port already taken, the DNS choice, closing and quitting.
#include <signal.h>

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QtTest>
#include <memory>
#include <unistd.h>

#include "DesktopHandlerTestSupport.h"
#include "OpenerTestSupport.h"
#include "UiTestSupport.h"
#include "WindowTestSupport.h"
#include "engine/settings/VexaBase.h"
#include "platform/Registry.h"
#include "support/LineClient.h"
#include "support/LoopbackSockets.h"
#include "support/RelayHarness.h"
#include "support/TestEnv.h"
#include "ui/common/QuitSignals.h"
#include "ui/main/FormMain.h"

namespace {
const char* const Black = "#000000";
const char* const Blue = "#0000ff";
const char* const Red = "#ff0000";

bool Listening(int Port) {
  try {
    TLineClient C(Port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

QStringList Names(const QList<QAction*>& Actions) {
  QStringList R;
  for (QAction* A : Actions) R << (A->isSeparator() ? "-" : A->menu() ? A->menu()->objectName() : A->objectName());
  return R;
}
}  // namespace

class TestFormMain : public QObject {
  Q_OBJECT
  std::unique_ptr<TTestEnv> Env;
  std::unique_ptr<TRecordingBoxes> Boxes;
  int Port = 0;

  // Settings of a server that listens on loopback only, with a DNS server that is never asked.
  void WriteSettings(bool AutoStart, const std::string& More = "") {
    WriteWindowSettings(*Env, Port, "127.0.0.1", AutoStart, More);
  }

  std::unique_ptr<TFormMain> Started(bool Tray = false) {
    auto F = std::make_unique<TFormMain>(Tray);
    F->Initialize();
    return F;
  }

  QAction* Action(TFormMain& F, const char* Name) { return F.findChild<QAction*>(Name); }

  void VerifyServerControls(TFormMain& F, bool Running) {
    for (const char* N : {"SIStartServer", "MIStart", "PMIStartServer"}) QCOMPARE(Action(F, N)->isEnabled(), !Running);
    for (const char* N : {"SIStopServer", "MIStop", "PMIStopServer"}) QCOMPARE(Action(F, N)->isEnabled(), Running);
  }

  void VerifyPauseChecked(TFormMain& F, bool Paused) {
    for (const char* N : {"SIPause", "MIPause", "PMIPause"}) QCOMPARE(Action(F, N)->isChecked(), Paused);
  }

  // The quit of an earlier test ends every event loop of the thread until the application's
  // own has run again.
  static void EndEarlierQuit() {
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }

  // Waits until Text appears in the log pane after the line that the previous wait found
  // (connection threads log lines of their own in between).
  int FSeen = -1;
  bool LogShows(TFormMain& F, const QString& Text) {
    auto Find = [&] { return static_cast<int>(LogLines(F).indexOf(Text, FSeen + 1)); };
    if (!QTest::qWaitFor([&] { return Find() >= 0; }, 5000)) return false;
    FSeen = Find();
    return true;
  }

private slots:
  void init() {
    Env = std::make_unique<TTestEnv>();
    Boxes = std::make_unique<TRecordingBoxes>();
    Port = FreeLoopbackPort();
    FSeen = -1;
  }
  void cleanup() {
    Boxes.reset();
    Env.reset();
  }

  void ComposedAsDesigned() {
    WriteSettings(false);
    TFormMain F(false);
    QCOMPARE(F.objectName(), QString("FormMain"));
    QCOMPARE(F.size(), QSize(600, 350));
    QCOMPARE(Names(F.menuBar()->actions()),
             QStringList({"Server1", "Messages1", "View1", "Tools1", "Language1", "Help1"}));
    auto Menu = [&](const char* N) { return Names(F.findChild<QMenu*>(N)->actions()); };
    QCOMPARE(Menu("Server1"), QStringList({"MIStart", "MIStop", "MIPause", "-", "Exit1"}));
    QCOMPARE(Menu("Messages1"), QStringList({"Delete1", "Clear1", "Retry1", "-", "ViewSource1"}));
    QCOMPARE(Menu("View1"), QStringList({"SortBy1", "MIViewlogs"}));
    QCOMPARE(Menu("Tools1"), QStringList({"MIOptions", "-", "ConfigureWizard1"}));
    QCOMPARE(Menu("Help1"), QStringList({"HelpTopics1", "MIHomepage", "-", "MICheckVersion", "-", "MIAboutQuillon"}));
    QCOMPARE(Menu("SortBy1"), QStringList({"MISort1", "MISort2", "MISort3", "MISort5", "MISort6", "MISort4", "MISort0",
                                           "-", "SortOrder1", "SortOrder2"}));
    QCOMPARE(Menu("PMTrayIcon"), QStringList({"ShowMainWindow1", "-", "PMIStartServer", "PMIStopServer", "PMIPause", "-",
                                              "PMIOptions", "PMIViewLog", "-", "AboutQuillon2", "-", "Exit2"}));
    QCOMPARE(Menu("PMLog"), QStringList({"PMIHideLog", "-", "PMIClearLog"}));
    QCOMPARE(Menu("PMMailGrid"), QStringList({"DeleteMessage1", "ClearAllMessages1", "N8", "ViewMailSource1"}));
    QCOMPARE(Names(F.findChild<QToolBar*>()->actions()),
             QStringList({"SIStartServer", "SIStopServer", "SIPause", "-", "SIDelMsg", "SIClearAll", "SIResend",
                          "SIViewMail", "-", "SIOptions", "SIVewLog", "-", "SIExit"}));
    QCOMPARE(Action(F, "SIStartServer")->toolTip(), QString("Start Server"));
    QCOMPARE(Action(F, "MIStart")->text(), QString("St&art"));
    QCOMPARE(Action(F, "ShowMainWindow1")->text(), QString("&Show Main Window  "));
    QCOMPARE(F.findChild<QMenu*>("PMTrayIcon")->defaultAction(), Action(F, "ShowMainWindow1"));
    QVERIFY(Action(F, "SIPause")->isChecked());
    VerifyServerControls(F, false);
    // Every command has its window now.
    for (const char* N : {"SIDelMsg", "SIClearAll", "SIResend", "SIViewMail", "SIOptions", "MIOptions", "PMIOptions",
                          "ConfigureWizard1", "MICheckVersion", "Delete1", "N8", "MISort0", "SortOrder2",
                          "ViewSource1", "ViewMailSource1"})
      QVERIFY2(Action(F, N)->isEnabled(), N);
    QList<int> Widths;
    for (QLabel* L : F.statusBar()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) Widths << L->width();
    QCOMPARE(Widths, QList<int>({100, 100, 100, 50}));
    for (const char* N : {"CBToolbar", "TVCategory", "Splitter1", "VTMails", "SplitterLog", "RELog", "StatusBarMain"})
      QVERIFY2(F.findChild<QWidget*>(N), N);
  }

  void StoppedStartLogsInOrder() {
    WriteSettings(false);
    auto F = Started();
    QCOMPARE(F->windowTitle(), QString("Quillon Pro"));
    QTRY_COMPARE(LogLines(*F), QStringList({"SMTP Sender Manager initialized.", "Built-in SMTP server initialized.",
                                            "Built-in SMTP server stoped"}));
    QCOMPARE(LogColour(*F, 0), QString(Black));
    QCOMPARE(LogColour(*F, 1), QString(Black));
    QCOMPARE(LogColour(*F, 2), QString(Blue));
    VerifyServerControls(*F, false);
    QVERIFY(!Listening(Port));
    QVERIFY(!Action(*F, "SIPause")->isChecked());  // the stored setting, not the design state
    QVERIFY(Action(*F, "SIVewLog")->isChecked());
  }

  void StartPauseResumeStopThroughTheCommands() {
    WriteSettings(true);
    auto F = Started();
    QVERIFY(F->ServerRunning());
    QVERIFY(Listening(Port));
    VerifyServerControls(*F, true);
    QVERIFY(LogShows(*F, "SMTP Mail Sender Server Started."));
    const QStringList Start = LogLines(*F);
    QCOMPARE(Start.mid(0, 3), QStringList({"SMTP Sender Manager initialized.", "Built-in SMTP server initialized.",
                                           "Primary DNS Server: 127.0.0.1 , Secondary DNS Server: 127.0.0.1"}));
    QVERIFY(Start.contains(QString("Built-in SMTP server started. Listening on port %1").arg(Port)));

    Action(*F, "SIPause")->trigger();
    VerifyPauseChecked(*F, true);
    QVERIFY(LogShows(*F, "Mail delivery paused."));
    QVERIFY(LogLines(*F).contains("SMTP Mail Sender Server Stoped."));
    QVERIFY(Listening(Port));  // a paused server still takes mail
    VerifyServerControls(*F, true);

    Action(*F, "PMIPause")->trigger();
    VerifyPauseChecked(*F, false);
    QVERIFY(LogShows(*F, "Mail delivery proceed."));

    Action(*F, "MIStop")->trigger();
    QVERIFY(!F->ServerRunning());
    QVERIFY(!Listening(Port));
    VerifyServerControls(*F, false);

    Action(*F, "PMIStartServer")->trigger();
    QVERIFY(Listening(Port));
    VerifyServerControls(*F, true);
    Action(*F, "SIStopServer")->trigger();
    QVERIFY(!Listening(Port));
    VerifyServerControls(*F, false);

    // Pausing a stopped server flips only the flag; the next start honours it.
    Action(*F, "MIPause")->trigger();
    VerifyPauseChecked(*F, true);
    Action(*F, "SIStartServer")->trigger();
    QVERIFY(Listening(Port));
    QVERIFY(LogShows(*F, "Mail delivery paused."));
  }

  void StoredPauseStartsWithoutDelivery() {
    WriteSettings(true, "\"PauseDelivery\"=dword:00000001\r\n");
    auto F = Started();
    QVERIFY(Listening(Port));
    VerifyPauseChecked(*F, true);
    QVERIFY(LogShows(*F, "Mail delivery paused."));
    QVERIFY(!LogLines(*F).contains("SMTP Mail Sender Server Started."));
  }

  void PortInUseKeepsTheServerStopped() {
    WriteSettings(true);
    const int Taken = ListenTcp("127.0.0.1", Port);
    auto F = Started();
    QVERIFY(LogShows(*F, "Can not start built-in SMTP server"));
    QCOMPARE(LogLines(*F).at(FSeen - 1), QString("Could not bind socket. Address and port are already in use."));
    QCOMPARE(LogColour(*F, FSeen - 1), QString(Red));
    QCOMPARE(LogColour(*F, FSeen), QString(Red));
    QVERIFY(!F->ServerRunning());
    VerifyServerControls(*F, false);
    ::close(Taken);
    Action(*F, "SIStartServer")->trigger();  // the user may try again
    QVERIFY(F->ServerRunning());
    QVERIFY(Listening(Port));
  }

  void BindFailureLogsTheReceiversReason() {
    // The receiver names why it could not bind; a port no socket can have stands for any
    // reason but a port in use (a missing right to bind cannot be had as root).
    WriteHarnessRegistry(*Env, 70000, "127.0.0.1",
                         RegistryDword("AutoStartServer", 1) + RegistryDword("WizardAlreadyRun", 1));
    InitSettings();
    auto F = Started();
    QVERIFY(LogShows(*F, "Can not start built-in SMTP server"));
    QCOMPARE(LogLines(*F).at(FSeen - 1), QString("Could not bind socket. Port 70000 is outside 1 to 65535."));
    QCOMPARE(LogColour(*F, FSeen - 1), QString(Red));
    QVERIFY(!F->ServerRunning());
  }

  void SelectsDNSServers_data() {
    QTest::addColumn<bool>("Auto");
    QTest::addColumn<QStringList>("System");
    QTest::addColumn<QString>("Primary");
    QTest::addColumn<QString>("Secondary");
    QTest::addColumn<QString>("UsedPrimary");
    QTest::addColumn<QString>("UsedSecondary");
    const QString D1 = DefaultDNSPrimary, D2 = DefaultDNSSecondary;
    QTest::newRow("auto, none: configured") << true << QStringList() << "10.1.1.1" << "10.1.1.2" << "10.1.1.1" << "10.1.1.2";
    QTest::newRow("auto, none, blank: fixed pair") << true << QStringList() << "" << " " << D1 << D2;
    QTest::newRow("auto, one: fixed second") << true << QStringList{"10.2.2.2"} << "10.1.1.1" << "10.1.1.2" << "10.2.2.2" << D2;
    QTest::newRow("auto, two") << true << QStringList{"10.2.2.2", "10.3.3.3", "10.4.4.4"} << "" << "" << "10.2.2.2"
                               << "10.3.3.3";
    QTest::newRow("configured") << false << QStringList{"10.2.2.2"} << "10.1.1.1" << "10.1.1.2" << "10.1.1.1" << "10.1.1.2";
    QTest::newRow("configured, blanks") << false << QStringList() << "  " << "" << D1 << D2;
    QTest::newRow("configured, untrimmed") << false << QStringList() << " 10.1.1.1 " << "10.1.1.2 " << " 10.1.1.1 "
                                           << "10.1.1.2 ";
  }
  void SelectsDNSServers() {
    QFETCH(bool, Auto);
    QFETCH(QStringList, System);
    QFETCH(QString, Primary);
    QFETCH(QString, Secondary);
    QFETCH(QString, UsedPrimary);
    QFETCH(QString, UsedSecondary);
    WriteSettings(false);
    TFormMain F(false);
    F.GetSystemDNSServers = [&](std::vector<std::string>& List) {
      List.clear();
      for (const QString& S : System) List.push_back(S.toStdString());
    };
    AutoDetectDNS = Auto;
    DNSPrimary = Primary.toStdString();
    DNSSecondary = Secondary.toStdString();
    CurrentDNSPrimary = "stale";
    F.SelectDNSServers();
    QCOMPARE(QString::fromStdString(CurrentDNSPrimary.get()), UsedPrimary);
    QCOMPARE(QString::fromStdString(CurrentDNSSecondary.get()), UsedSecondary);
  }

  void ClosingWithoutTrayQuits() {
    WriteSettings(true, "\"ViewLog\"=dword:00000000\r\n");
    auto F = Started(false);
    F->show();
    Action(*F, "SIPause")->trigger();
    F->close();
    QVERIFY(F->Quitting());
    QVERIFY(!F->ServerRunning());
    QVERIFY(!Listening(Port));
    TRegistry::ResetForTests();
    TRegistry Reg;
    QVERIFY(Reg.OpenKey(SettingsKey, false));
    QVERIFY(Reg.ReadBool("PauseDelivery"));
    QVERIFY(!Reg.ReadBool("ViewLog"));
  }

  void ClosingWithTrayHides() {
    WriteSettings(true);
    auto F = Started(true);
    F->show();
    F->close();
    QVERIFY(!F->isVisible());
    QVERIFY(!F->Quitting());
    QVERIFY(Listening(Port));
    Action(*F, "ShowMainWindow1")->trigger();
    QVERIFY(F->isVisible());
    Action(*F, "Exit2")->trigger();
    QVERIFY(F->Quitting());
    QVERIFY(!Listening(Port));
  }

  void HiddenLogDropsLines() {
    WriteSettings(false, "\"ViewLog\"=dword:00000000\r\n");
    auto F = Started();
    QVERIFY(!F->findChild<QTextEdit*>("RELog")->isVisibleTo(F.get()));
    QCoreApplication::processEvents();
    Action(*F, "MIViewlogs")->trigger();
    QVERIFY(F->findChild<QTextEdit*>("RELog")->isVisibleTo(F.get()));
    Action(*F, "SIStartServer")->trigger();
    QVERIFY(LogShows(*F, "SMTP Mail Sender Server Started."));
    QVERIFY(!LogLines(*F).contains("SMTP Sender Manager initialized."));
  }

  // The window goes away while a client is in the middle of a session and the server was
  // never stopped: the connection is ended before the store it writes to is freed.
  void DestroyWithRunningServerEndsConnections() {
    WriteSettings(true);
    auto F = Started();
    TLineClient Client(Port);
    QVERIFY(QString::fromStdString(Client.Read()).startsWith("220"));
    QVERIFY(QString::fromStdString(Client.Cmd("HELO client.test")).startsWith("250"));
    F.reset();
    QCOMPARE(QString::fromStdString(Client.Read()), QString("<closed>"));
    QVERIFY(!Listening(Port));
  }

  void HelpWithoutPagesReportsAndGoesOn() {
    WriteSettings(false);
    TRecordingDesktop Desktop;
    auto F = Started();
    Action(*F, "HelpTopics1")->trigger();
    QCOMPARE(Boxes->Boxes.size(), size_t(1));
    QCOMPARE(Boxes->Boxes[0].Text, QString("HHCtrl.OCX not installed!\r HTMLHELP cannot displayed!"));
    QVERIFY(Boxes->Boxes[0].Kind == TBoxKind::Error);
    Action(*F, "MIHomepage")->trigger();
    QCOMPARE(Desktop.Opened.size(), size_t(1));
    Action(*F, "SIStartServer")->trigger();
    QVERIFY(Listening(Port));
  }

  // Help Topics with the system's own desktop and a stand-in opener first on PATH (none for
  // "not on PATH"): an opener that is missing, cannot start, crashes or exits with another
  // status than 0 gives the help engine's box, and the window goes on; the next Help Topics
  // tries again. One still running when the short wait ends has handed the page on: no box,
  // it and what it started are left running, and its exit is collected once it comes.
  void HelpTopicsWithTheDesktopsOpener_data() {
    QTest::addColumn<QString>("Opener");
    QTest::addColumn<QString>("Interpreter");
    QTest::addColumn<bool>("Shown");
    QTest::addColumn<bool>("Stays");
    const QString Sh = "#!/bin/sh";
    QTest::newRow("opens the page") << "exit 0" << Sh << true << false;
    QTest::newRow("fails") << "exit 1" << Sh << false << false;
    QTest::newRow("nothing handles the page")
        << "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3" << Sh << false << false;
    QTest::newRow("cannot start") << "exit 0" << "#!/nonexistent/sh" << false << false;
    QTest::newRow("crashes") << "kill -KILL $$" << Sh << false << false;
    QTest::newRow("still running after the wait") << KeepsRunning << Sh << true << true;
    QTest::newRow("not on PATH") << "" << "" << false << false;
  }
  void HelpTopicsWithTheDesktopsOpener() {
    QFETCH(QString, Opener);
    QFETCH(QString, Interpreter);
    QFETCH(bool, Shown);
    QFETCH(bool, Stays);
    EndEarlierQuit();
    // The wait shortened for one that stays; a long one for the others, so that a slow start
    // is not taken for one that stays.
    const int LimitMs = Stays ? 1000 : 10000;
    OpenerTimeLimitMs() = LimitMs;
    auto Limit = qScopeGuard([] { OpenerTimeLimitMs() = DefaultOpenerTimeLimitMs; });
    const std::string Page = Env->ProgramDir() + "Help/index.html";
    Env->WriteFile(Page, "<html></html>");
    TStandInOpener StandIn(Env->Root(), Opener, Interpreter.toStdString());
    WriteSettings(false);
    auto F = Started();
    // While the opener runs, the window takes commands.
    bool StartedMeanwhile = false;
    if (Stays)
      WhenReady([&] { return TStandInOpener::Alive(StandIn.Child()); }, [&] {
        Action(*F, "SIStartServer")->trigger();
        StartedMeanwhile = Listening(Port);
      });
    QElapsedTimer Since;
    Since.start();
    Action(*F, "HelpTopics1")->trigger();
    const QString NotInstalled = "HHCtrl.OCX not installed!\r HTMLHELP cannot displayed!";
    if (Shown) {
      QTRY_COMPARE_WITH_TIMEOUT(StandIn.Args(), Page + "\n", 5000);
      if (Stays) {
        QTRY_VERIFY_WITH_TIMEOUT(StartedMeanwhile, 5000);
        QTest::qWait(int(std::max<qint64>(0, 2 * LimitMs - Since.elapsed())));
        QVERIFY(TStandInOpener::Alive(StandIn.Pid()));
        QVERIFY(TStandInOpener::Alive(StandIn.Child()));
        QVERIFY(Boxes->Boxes.empty());
        // Its handler ends: the opener ends with it and leaves no zombie behind.
        ::kill(StandIn.Child(), SIGKILL);
      }
      QTRY_VERIFY_WITH_TIMEOUT(Collected(StandIn.Pid()), 5000);
      QVERIFY(Boxes->Boxes.empty());
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(Boxes->Boxes.size(), size_t(1), 5000);
      QCOMPARE(Boxes->Boxes[0].Kind, TBoxKind::Error);
      QCOMPARE(Boxes->Boxes[0].Text, NotInstalled);
      QVERIFY(F->isEnabled());
      // A working opener now: the next Help Topics opens the page.
      StandIn.Write("exit 0");
      Action(*F, "HelpTopics1")->trigger();
      QTRY_COMPARE_WITH_TIMEOUT(StandIn.Args(), Page + "\n", 5000);
      QTRY_VERIFY_WITH_TIMEOUT(Collected(StandIn.Pid()), 5000);
      QCOMPARE(Boxes->Boxes.size(), size_t(1));
    }
  }

  // Help Topics with the real xdg-open on a desktop without a desktop environment: it runs
  // the default application for HTML pages in the foreground. A browser that stays is left
  // alone, by the wait's end, Server > Exit and SIGTERM alike, and nothing is said; one that
  // fails at once gives the help engine's box, also with the about box open. A second Help
  // Topics during the wait is the same one.
  void HelpTopicsWithTheRealOpener_data() {
    QTest::addColumn<QString>("Handler");
    QTest::addColumn<int>("LimitMs");
    QTest::addColumn<QString>("Meanwhile");
    QTest::addColumn<bool>("Fails");
    QTest::newRow("browser stays") << KeepsRunning << 1000 << "" << false;
    QTest::newRow("Server > Exit while it runs") << KeepsRunning << 1000 << "Exit1" << false;
    QTest::newRow("SIGTERM while it runs") << KeepsRunning << 1000 << "SIGTERM" << false;
    QTest::newRow("second Help Topics during the wait") << KeepsRunning << 1000 << "HelpTopics1" << false;
    QTest::newRow("browser fails at once") << "exit 1" << 10000 << "" << true;
    QTest::newRow("browser fails with the about box open")
        << TDesktopHandler::WaitForGo() + "exit 1" << 10000 << "MIAboutQuillon" << true;
  }
  void HelpTopicsWithTheRealOpener() {
    if (!TDesktopHandler::Installed()) QSKIP("xdg-utils is not installed (scripts/deps.sh test installs it)");
    QFETCH(QString, Handler);
    QFETCH(int, LimitMs);
    QFETCH(QString, Meanwhile);
    QFETCH(bool, Fails);
    EndEarlierQuit();
    OpenerTimeLimitMs() = LimitMs;
    auto Limit = qScopeGuard([] { OpenerTimeLimitMs() = DefaultOpenerTimeLimitMs; });
    const std::string Page = Env->ProgramDir() + "Help/index.html";
    Env->WriteFile(Page, "<html></html>");
    TDesktopHandler Browser(Env->Root(), Env->DataHome(), Handler);
    QVERIFY(Browser.Registered());
    WriteSettings(false);
    auto F = Started();
    TQuitSignals Quit;
    connect(&Quit, &TQuitSignals::Received, F.get(), [&F] { F->QuitProgram(); });
    auto EndQuit = qScopeGuard([this] { EndEarlierQuit(); });

    auto Running = [&] { return TStandInOpener::Alive(Browser.Pid()); };
    bool BoxWithAboutOpen = false;
    if (Meanwhile == "SIGTERM")
      WhenReady(Running, [] { ::kill(::getpid(), SIGTERM); });
    else if (Meanwhile == "HelpTopics1")
      QTimer::singleShot(0, F.get(), [this, &F] { Action(*F, "HelpTopics1")->trigger(); });
    else if (!Meanwhile.isEmpty())
      WhenReady(Running, [this, &F, Meanwhile] { Action(*F, Meanwhile.toLatin1().constData())->trigger(); });
    // The browser fails once the about box is up; that closes when the box has come, or
    // after a while without it.
    QElapsedTimer Open;
    if (Meanwhile == "MIAboutQuillon")
      WhenReady(
          [&] {
            QWidget* About = QApplication::activeModalWidget();
            if (!About || About->objectName() != "FormAbout") return false;
            if (!Open.isValid()) {
              Open.start();
              Browser.Go();
            }
            return !Boxes->Boxes.empty() || Open.elapsed() > 4000;
          },
          [&] {
            BoxWithAboutOpen = !Boxes->Boxes.empty();
            qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject();
          },
          20000);
    QElapsedTimer Since;
    Since.start();
    Action(*F, "HelpTopics1")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(Browser.Runs() > 0, 10000);
    QCOMPARE(Browser.Args(), Page + "\n");
    const QString NotInstalled = "HHCtrl.OCX not installed!\r HTMLHELP cannot displayed!";
    if (Fails) {
      QTRY_COMPARE_WITH_TIMEOUT(Boxes->Boxes.size(), size_t(1), 10000);
      QCOMPARE(Boxes->Boxes[0].Kind, TBoxKind::Error);
      QCOMPARE(Boxes->Boxes[0].Text, NotInstalled);
      if (Meanwhile == "MIAboutQuillon") {
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
        QVERIFY(BoxWithAboutOpen);
      }
      QTRY_VERIFY_WITH_TIMEOUT(Collected(Browser.Opener()), 5000);
      QCOMPARE(Boxes->Boxes.size(), size_t(1));
      return;
    }
    if (Meanwhile == "Exit1" || Meanwhile == "SIGTERM") QTRY_VERIFY_WITH_TIMEOUT(F->Quitting(), 10000);
    // Past the old limit the browser, its opener and its child still run, untouched.
    QTRY_VERIFY_WITH_TIMEOUT(Browser.Child() > 0, 10000);
    QTest::qWait(int(std::max<qint64>(0, 2 * LimitMs - Since.elapsed())));
    for (const pid_t P : {Browser.Opener(), Browser.Pid(), Browser.Child()}) QVERIFY(TStandInOpener::Alive(P));
    QCOMPARE(QString::fromStdString(Browser.Signals()), QString());
    QCOMPARE(Browser.Runs(), 1);
    QVERIFY(Boxes->Boxes.empty());
    if (!Meanwhile.isEmpty() && Meanwhile != "HelpTopics1") QVERIFY(F->Quitting());
    // The browser ends: its opener's exit is collected.
    Browser.EndAll();
    QTRY_VERIFY_WITH_TIMEOUT(Collected(Browser.Opener()), 5000);
  }

  void WizardFlag() {
    Env->WriteRegistry("[HKEY_CURRENT_USER\\Software\\Nimbrel\\Quillon Pro]\r\n");
    TRegistry::ResetForTests();
    TFormMain F(false);
    QVERIFY(!F.IsWizardAlreadyRun());
    Env->WriteRegistry("[HKEY_CURRENT_USER\\Software\\Nimbrel\\Quillon Pro]\r\n\"WizardAlreadyRun\"=dword:00000001\r\n");
    TRegistry::ResetForTests();
    QVERIFY(F.IsWizardAlreadyRun());
  }

  void LanguageFileAppliesToTheWindow() {
    Env->WriteFile(Env->ProgramDir() + "Language/English.ini",
                   "[Info]\nLanguage=English\n[Common]\n14=Sender ready.\n[FormMain]\nMIStart.Caption=Go\n"
                   "Bogus.Caption=x\nMIStop.NoSuch=y\nSIExit.Hint=Leave|Ends the program\n");
    WriteSettings(false);
    auto F = Started();
    QCOMPARE(Action(*F, "MIStart")->text(), QString("Go"));
    QCOMPARE(Action(*F, "SIExit")->toolTip(), QString("Leave"));
    QCOMPARE(F->windowTitle(), QString("Quillon Pro"));
    QTRY_COMPARE(LogLines(*F).value(0), QString("Sender ready."));
    QCOMPARE(F->findChild<QMenu*>("Language1")->actions().size(), qsizetype(1));
  }
};

QTEST_MAIN(TestFormMain)
#include "formmain_test.moc"
