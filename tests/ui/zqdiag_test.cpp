// Message boxes, the help pages and the about box, with the desktop's effects recorded.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "UiTestSupport.h"
#include "engine/settings/VexaBase.h"
#include "support/TestEnv.h"
#include "ui/common/FormAbout.h"

// Every box shown while Boxes lives is recorded with its kind, caption and text, and a question
// gets the answer set in Answer at that moment.
class TestZQDiag : public QObject {
  Q_OBJECT
private slots:
  void BoxesCarryTitleKindAndAnswer() {
    TRecordingBoxes Boxes;
    ErrorBox("bad");
    InfoBox("note");
    // The answer is read at each question, so the two YesNoBox calls get true and then false.
    Boxes.Answer = true;
    QVERIFY(YesNoBox("sure?"));
    Boxes.Answer = false;
    QVERIFY(!YesNoBox("sure?"));
    ErrorBoxCaption("Error reading registry!", "Error");
    // Five boxes in the order shown: error, information, two questions and the captioned error.
    QCOMPARE(Boxes.Boxes.size(), size_t(5));
    const TBoxKind Kinds[] = {TBoxKind::Error, TBoxKind::Information, TBoxKind::Question, TBoxKind::Question,
                              TBoxKind::Error};
    for (size_t I = 0; I < 5; ++I) QVERIFY(Boxes.Boxes[I].Kind == Kinds[I]);
    // The first four take ApplicationTitle() as caption; only ErrorBoxCaption sets its own.
    for (size_t I = 0; I < 4; ++I) QCOMPARE(Boxes.Boxes[I].Caption, QString("Quillon"));
    QCOMPARE(Boxes.Boxes[0].Text, QString("bad"));
    QCOMPARE(Boxes.Boxes[4].Caption, QString("Error"));
  }

  void GuardTurnsExceptionsIntoErrorBoxes() {
    TRecordingBoxes Boxes;
    // RunGuarded catches the std::exception and shows its what() text in an error box instead of
    // letting it out.
    RunGuarded([] { throw std::runtime_error("Mail not find!"); });
    QCOMPARE(Boxes.Boxes.size(), size_t(1));
    QCOMPARE(Boxes.Boxes[0].Text, QString("Mail not find!"));
  }

  void HelpOpensTheContentsPage() {
    TTestEnv Env;
    TRecordingDesktop Desktop;
    // HtmlHelp throws unless the page is a readable file, so it is written first.
    Env.WriteFile(Env.ProgramDir() + "Help/index.html", "<html></html>");
    HtmlHelp(HelpFileName());
    QCOMPARE(Desktop.Opened.size(), size_t(1));
    // The page reaches the desktop as a file address of its absolute path.
    QCOMPARE(Desktop.Opened[0], QUrl::fromLocalFile(QString::fromStdString(Env.ProgramDir() + "Help/index.html")));
  }

  // A missing page raises the text; a desktop that refuses the page shows it in a box.
  void HelpMissingOrRefusedIsNotInstalled() {
    TTestEnv Env;
    TRecordingDesktop Desktop;
    TRecordingBoxes Boxes;
    // Must equal the text in ZQDiag.cpp, the CR included.
    const QString NotInstalled = "HHCtrl.OCX not installed!\r HTMLHELP cannot displayed!";
    try {
      HtmlHelp(HelpFileName());
      QFAIL("no error");
    } catch (const EHtmlHelpError& E) {
      QCOMPARE(QString(E.what()), NotInstalled);
    }
    // A missing page throws before the desktop is asked, and shows no box.
    QVERIFY(Desktop.Opened.empty());
    QVERIFY(Boxes.Boxes.empty());
    Env.WriteFile(Env.ProgramDir() + "Help/index.html", "<html></html>");
    Desktop.Accept = false;
    HtmlHelp(HelpFileName());
    // The box is already recorded when HtmlHelp returns, so the refusal was reported inside the
    // call.
    QCOMPARE(Boxes.Boxes.size(), size_t(1));
    QCOMPARE(Boxes.Boxes[0].Kind, TBoxKind::Error);
    QCOMPARE(Boxes.Boxes[0].Text, NotInstalled);
    // Nothing is remembered: once the desktop takes the page, the next call opens it.
    Desktop.Accept = true;
    HtmlHelp(HelpFileName());
    // Two entries, because the refused attempt is recorded too; this call got through because
    // HtmlHelp's scope guard cleared its busy flag after the box.
    QCOMPARE(Desktop.Opened.size(), size_t(2));
    QCOMPARE(Boxes.Boxes.size(), size_t(1));
  }

  void AboutBoxShowsProductVersionAndLinks() {
    TTestEnv Env;
    TRecordingDesktop Desktop;
    // The language file sets the form's caption, font size and Label2; its LabelProduct caption is
    // not taken, as the later check shows.
    Env.WriteFile(Env.ProgramDir() + "Language/English.ini",
                  "[Info]\nFontSize=11\n[FormAbout]\nCaption=Über Quillon\nLabel2.Caption=Kontakt :\n"
                  "LabelProduct.Caption=ignored\n");
    TFormAbout About(nullptr);
    uint16_t A, B, C, D;
    GetFileVersion(A, B, C, D);
    auto Text = [&](const char* Name) { return About.findChild<QLabel*>(Name)->text(); };
    QCOMPARE(Text("LabelVersion"), QString("v%1.%2.%3.%4").arg(A).arg(B).arg(C).arg(D));
    QCOMPARE(Text("LabelProduct"), QString("Quillon Pro"));
    QVERIFY(About.findChild<QLabel*>("LabelProduct")->font().bold());
    QCOMPARE(About.findChild<QLabel*>("LabelProduct")->font().family(), About.font().family());
    QCOMPARE(Text("Label2"), QString("Kontakt :"));
    QCOMPARE(About.windowTitle(), QString("Über Quillon"));
    QCOMPARE(About.font().pointSize(), 11);

    About.show();
    QTest::mouseClick(About.findChild<QLabel*>("Label4"), Qt::LeftButton);
    QTest::mouseClick(About.findChild<QLabel*>("Label5"), Qt::LeftButton);
    // Label4 opens the home page and Label5 a mailto address, in that order.
    QCOMPARE(Desktop.Opened.size(), size_t(2));
    QCOMPARE(Desktop.Opened[0].toString(), QString(HomePageAddress));
    QCOMPARE(Desktop.Opened[1].toString(), QString("mailto:") + SupportMailAddress);

    // BitBtn1 accepts the dialog, which hides it.
    QTest::mouseClick(About.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    QCOMPARE(About.result(), int(QDialog::Accepted));
    QVERIFY(!About.isVisible());
  }
};

QTEST_MAIN(TestZQDiag)
#include "zqdiag_test.moc"
