// A mail the exchanger took, seen from outside: quillon-relay as its own process delivers
// to a scripted exchanger that is slow or silent after the end of the data, and is killed
// or stopped there. Started again with an exchanger that answers everything, it must send
// no mail a second time, and one whose end of data was never answered is still to send.
// A refusal that comes while a stop waits is filed as the failure it is where it ends the
// attempt; with a relay left, the stop cut the attempt short and it is made again whole.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/JournalRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
bool WaitUntil(F Done, int TimeoutMs) {
  const auto End = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done() && Clock::now() < End) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Done();
}

class AcceptedFiling : public JournalRelay {
protected:
  AcceptedFiling() { Mx.SetReply("GREETING", "220 peer.test ESMTP ready"); }

  // Three mails, which the three delivery threads take at once.
  void SendThree() {
    for (int I = 1; I <= 3; ++I)
      ASSERT_EQ(Send("a@origin.test", "r" + std::to_string(I) + "@dest.test",
                     {"Subject: mail " + std::to_string(I), "", "x"})
                    .substr(0, 3),
                "250");
  }
  // A start, three mails, and a stop (SIGTERM, exit status 0) while the exchanger, which
  // has had First sessions before, is still to answer their ends of data.
  void StopWhileTheEndsOfDataWait(size_t First = 0) {
    Start();
    SendThree();
    ASSERT_TRUE(WaitUntil([&] { return Reached(false) == First + 3; }, 15000)) << Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Stop();
  }
  // Sessions at the exchanger that have got the end of the data (and, with Quit, QUIT).
  size_t Reached(bool Quit) {
    size_t N = 0;
    for (auto& S : Mx.Sessions()) N += S.DataComplete && (!Quit || S.Quit);
    return N;
  }
  // A start with an exchanger that answers everything, until a new mail has gone through
  // it: any mail still to send went first.
  void StartAgainAndDeliver() {
    Mx.SetDataDelay(0);
    Mx.SetReply(".", "250 Queued");
    Mx.SetReply("QUIT", "221 Bye");
    Start();
    ASSERT_EQ(Send("z@origin.test", "last@dest.test", {"Subject: last", "", "x"}).substr(0, 3), "250");
    ASSERT_TRUE(WaitUntil([&] { return Subjects(Mx)["Subject: last"] == 1; }, 15000)) << Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Stop();
  }
  // The records an index file holds (after a clean stop), by ID.
  std::map<std::string, TMailRecord> Indexed(const char* File) {
    std::map<std::string, TMailRecord> Out;
    const std::string I = Env.ReadFile(Data + File);
    for (size_t At = 22; At + MailRecordSize <= I.size(); At += MailRecordSize) {
      TMailRecord R;
      ReadMailRecord(reinterpret_cast<const uint8_t*>(I.data() + At), R);
      Out[R.ID.str()] = R;
    }
    return Out;
  }
  // The IDs the sent list's index file holds.
  std::set<std::string> SentIDs() {
    std::set<std::string> Out;
    for (auto& [ID, R] : Indexed("MailSucc.idx")) Out.insert(ID);
    return Out;
  }
};

const std::map<std::string, int> EachOnce = {
    {"Subject: last", 1}, {"Subject: mail 1", 1}, {"Subject: mail 2", 1}, {"Subject: mail 3", 1}};

}  // namespace

TEST_F(AcceptedFiling, AKillWhileQuitIsUnansweredSendsNoMailAgain) {
  // Straight to the exchanger, and through it as the relay.
  const struct {
    const char* Route;
    std::string Settings, Outcome;
  } Cases[] = {{"exchanger", "", "Mail delivered successful."},
               {"relay",
                RegistryDword("RelayToSMTP", 1) + RegistryDword("DisableDirectDelivery", 1) + "\"RelaySMTPList\"=\"" +
                    Mx.IP() + ":25::0:::\"\r\n",
                "Mail relay to " + Mx.IP() + " successful."}};
  for (auto& C : Cases) {
    std::filesystem::remove_all(Data);
    Settings(C.Settings);
    const size_t First = Mx.SessionCount();
    Mx.SetReply("QUIT", "");
    Start();
    SendThree();
    // QUIT goes out only once the mail is filed as sent.
    ASSERT_TRUE(WaitUntil([&] { return Reached(true) == First + 3; }, 15000)) << Output();
    Kill();
    StartAgainAndDeliver();
    EXPECT_EQ(Subjects(Mx, First), EachOnce) << C.Route;
    EXPECT_EQ(SentIDs(), (std::set<std::string>{"1", "2", "3", "4"})) << C.Route;
    // Each with the log it was filed with.
    for (const char* ID : {"1", "2", "3"}) {
      const std::string Log = Env.ReadFile(Data + "log/" + ID + ".log");
      EXPECT_NE(Log.find(">250 Queued\r\n\r\n250 Queued\r\n" + C.Outcome + "\r\n"), std::string::npos)
          << C.Route << " " << ID << ":\n" << Log;
    }
  }
}

TEST_F(AcceptedFiling, AStopWaitsForTheLateReplyToTheEndOfData) {
  Mx.SetDataDelay(1500);
  ASSERT_NO_FATAL_FAILURE(StopWhileTheEndsOfDataWait());
  // Filed as sent, with no QUIT after a stop.
  const std::string Out = Output();
  for (const char* ID : {"1", "2", "3"}) EXPECT_NE(Out.find("notice 0 " + std::string(ID) + " 5\n"), std::string::npos) << Out;
  for (auto& S : Mx.Sessions()) EXPECT_FALSE(S.Quit);
  StartAgainAndDeliver();
  EXPECT_EQ(Subjects(Mx), EachOnce);
}

TEST_F(AcceptedFiling, AStopCutsAnUnansweredEndOfDataAfterAShortWait) {
  // The sender's time-out is 600 s: only the stop's own bound ends the wait.
  Mx.SetReply(".", "");
  Start();
  ASSERT_EQ(Send("a@origin.test", "r@dest.test", {"Subject: mail 1", "", "x"}).substr(0, 3), "250");
  ASSERT_TRUE(WaitUntil([&] { return Reached(false) == 1; }, 15000)) << Output();
  const auto Begin = Clock::now();
  Stop();
  EXPECT_LT(Clock::now() - Begin, std::chrono::seconds(8));
  // Nobody knows whether the exchanger kept it: it waits again, as after any stop.
  EXPECT_NE(Output().find("notice 1 1 1\n"), std::string::npos) << Output();
  EXPECT_EQ(SentIDs(), std::set<std::string>{});
  EXPECT_EQ(Listed(), From(1, 1));
  StartAgainAndDeliver();
  EXPECT_EQ(Subjects(Mx), (std::map<std::string, int>{{"Subject: last", 1}, {"Subject: mail 1", 2}}));
}

TEST_F(AcceptedFiling, ARefusalThatComesWhileAStopWaitsIsFiledAsWithoutTheStop) {
  // The exchanger refuses the end of the data a second after it came; the stop comes in
  // between. Each mail has had its attempt: counted, logged, and not sent again at the next
  // start, whether it is failed for good or waits for its retry.
  const struct {
    const char* Name;
    std::string Settings, Failed;
  } Cases[] = {{"retries off", "", " failed."},
               {"retries on",
                RegistryDword("RetrySend", 1) + RegistryDword("MaxRetries", 3) + RegistryDword("RetryInterval", 10),
                " failed. Will try again later."}};
  for (auto& C : Cases) {
    std::filesystem::remove_all(Data);
    Settings(C.Settings);
    const size_t First = Mx.SessionCount();
    Mx.SetDataDelay(1000);
    Mx.SetReply(".", "554 5.7.1 Refused");
    ASSERT_NO_FATAL_FAILURE(StopWhileTheEndsOfDataWait(First));
    const std::string Out = Output();
    for (const char* ID : {"1", "2", "3"}) {
      const std::string Rcpt = std::string("r") + ID + "@dest.test";
      EXPECT_NE(Out.find("notice 0 " + std::string(ID) + " 6\n"), std::string::npos) << C.Name << "\n" << Out;
      EXPECT_NE(Out.find("log 3 Message from a@origin.test delivered to " + Rcpt + C.Failed + "\n"), std::string::npos)
          << C.Name << "\n" << Out;
      const std::string Log = Env.ReadFile(Data + "log/" + ID + ".log");
      EXPECT_NE(Log.find(">554 5.7.1 Refused\r\n\r\n554 5.7.1 Refused\r\nMail delivered Failed.\r\n"), std::string::npos)
          << C.Name << " " << ID << ":\n" << Log;
    }
    StartAgainAndDeliver();
    EXPECT_EQ(Subjects(Mx, First), EachOnce) << C.Name;
    const auto Failed = Indexed("MailFail.idx");
    EXPECT_EQ(Failed.size(), 3u) << C.Name;
    for (auto& [ID, R] : Failed) {
      EXPECT_EQ(R.State, msFailed) << C.Name << " " << ID;
      EXPECT_EQ(R.FailedAttempts, 1) << C.Name << " " << ID;
    }
  }
}

TEST_F(AcceptedFiling, ARefusalWithARelayLeftIsCutByAStopAndTriedAgainWhole) {
  // Two relays, direct delivery off: the first refuses the end of the data a second after
  // it came, the second would take the mail. A stop in between cuts each attempt before its
  // last route: the mails wait again, with no attempt counted and no failure notice, and the
  // next start sends each through the second relay, once.
  TScriptedSmtpPeer Second{"", 25};
  Settings(RegistryDword("RelayToSMTP", 1) + RegistryDword("DisableDirectDelivery", 1) +
           RegistryDword("SendNotifyMail", 1) + "\"RelaySMTPList\"=\"" + Mx.IP() + ":25::0:::;" + Second.IP() +
           ":25::0:::\"\r\n");
  Mx.SetDataDelay(1000);
  Mx.SetReply(".", "554 5.7.1 Refused");
  ASSERT_NO_FATAL_FAILURE(StopWhileTheEndsOfDataWait());
  const std::string Out = Output();
  for (const char* ID : {"1", "2", "3"})
    EXPECT_NE(Out.find("notice 1 " + std::string(ID) + " 1\n"), std::string::npos) << Out;
  EXPECT_EQ(Out.find(" failed"), std::string::npos) << Out;
  EXPECT_EQ(Second.SessionCount(), 0u);
  EXPECT_EQ(Listed(), From(1, 3));

  // The first relay now refuses at once; the attempts are made again from the first route.
  Mx.SetDataDelay(0);
  Start();
  const std::map<std::string, int> Three = {{"Subject: mail 1", 1}, {"Subject: mail 2", 1}, {"Subject: mail 3", 1}};
  ASSERT_TRUE(WaitUntil([&] { return Subjects(Second) == Three; }, 15000)) << Output();
  ASSERT_TRUE(WaitUntil([&] { return Mx.SessionCount() == 6; }, 15000)) << Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Stop();
  EXPECT_EQ(Subjects(Second), Three);
  const auto Sent = Indexed("MailSucc.idx");
  EXPECT_EQ(Sent.size(), 3u);
  for (auto& [ID, R] : Sent) {
    EXPECT_EQ(R.FailedAttempts, 0) << ID;
    const std::string Log = Env.ReadFile(Data + "log/" + ID + ".log");
    EXPECT_NE(Log.find("Mail relay to " + Second.IP() + " successful.\r\n"), std::string::npos) << ID << ":\n" << Log;
  }
  EXPECT_EQ(Listed(), From(1, 3));
}
