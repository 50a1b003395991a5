// A real start of the main window: a mail sent with Python's smtplib to the running server
// reaches a loopback exchanger found through a loopback DNS server, and the log pane and
// status bar follow it.
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QtTest>

#include "UiTestSupport.h"
#include "support/LoopbackDNS.h"
#include "support/LoopbackSockets.h"
#include "support/LowPorts.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/TestEnv.h"
#include "ui/main/FormMain.h"

namespace {
// Sends one message to the port given as its first argument, with a 10 second timeout for each
// socket step.
const char* const SendScript = R"(
import smtplib, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "writer@client.test"
m["To"] = "reader@dest.test"
m["Subject"] = "Hello from smtplib"
m.set_content("First line.\nSecond line.\n")
with smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=10) as s:
    s.send_message(m)
)";
}  // namespace

class TestEndToEnd : public QObject {
  Q_OBJECT
private slots:
  // The exchanger below listens on port 25, so the test is skipped where low ports cannot be had.
  void SmtplibMailIsDelivered() {
    QSKIP_WITHOUT_LOW_PORTS();
    TTestEnv Env;
    TRecordingBoxes Boxes;
    TLoopbackDNS Dns;
    TScriptedSmtpPeer Mx("", 25);
    Dns.SetMX("dest.test", {{10, Mx.IP()}});
    const int Port = FreeLoopbackPort();
    WriteWindowSettings(Env, Port, Dns.Address(), true);
    TFormMain F(false);
    F.Initialize();
    QVERIFY(F.ServerRunning());

    QProcess Python;
    Python.start("python3", {"-c", SendScript, QString::number(Port)});
    // The 20 second wait is longer than the script's own 10 second socket timeout, so a hung
    // server shows as a failed exit, not a timeout here.
    QVERIFY(Python.waitForFinished(20000));
    QCOMPARE(Python.exitCode(), 0);

    QVERIFY(Mx.WaitClosedSessions(1, 20000));
    const auto Session = Mx.Sessions().at(0);
    QVERIFY(Session.DataComplete);
    QVERIFY(std::find(Session.Data.begin(), Session.Data.end(), "Subject: Hello from smtplib") != Session.Data.end());
    QVERIFY(std::any_of(Session.Commands.begin(), Session.Commands.end(), [](const std::string& C) {
      // rfind with position 0 checks only that the command starts with "RCPT".
      return C.rfind("RCPT", 0) == 0 && C.find("<reader@dest.test>") != std::string::npos;
    }));

    const QString Delivered = "Message from writer@client.test delivered to reader@dest.test successfully";
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(F).contains(Delivered), 10000);
    const QStringList L = LogLines(F);
    QVERIFY(L.indexOf("New mail received. Message will deliver to reader@dest.test.") < L.indexOf(Delivered));
    QCOMPARE(LogColour(F, static_cast<int>(L.indexOf(Delivered))), QString("#008000"));
    // The Sent count is polled because it can change after the log line; label 1 holds Sent and
    // label 0 holds Received.
    QTRY_COMPARE(F.statusBar()->findChildren<QLabel*>().at(1)->text(), QString("Sent: 1"));
    QCOMPARE(F.statusBar()->findChildren<QLabel*>().at(0)->text(), QString("Received: 1"));
    F.QuitProgram();
  }
};

QTEST_MAIN(TestEndToEnd)
#include "endtoend_test.moc"
