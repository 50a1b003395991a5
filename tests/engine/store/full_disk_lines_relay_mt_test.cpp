// A disk that hovers at full, from outside: quillon-relay with its data folder on a small
// disk of its own, several mail clients sending big and small mails in turn while delivery
// goes on, so that writes of the journal fail and go through one after another. Its log says
// the trouble once in red, and once in blue only when writes have gone through for a while.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "engine/store/StoreTrouble.h"
#include "support/AlternatingClients.h"
#include "support/JournalRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines of about 1 KB, Kb of them.
std::string Body(int Kb, char First) {
  std::string B;
  for (int I = 0; I < Kb; ++I) B += (I ? "\r\n" : "") + std::string(1022, char(First + I % 26));
  return B;
}

}  // namespace

TEST_F(JournalRelay, ADiskThatHoversAtFullSaysSoOnceAndOnceThatItIsOver) {
  TSmallDisk Disk(Data, "4m");
  if (!Disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << Disk.Error();
  TScriptedSmtpPeer Taker("", 25);  // takes every mail
  Dns.SetMX("dest.test", {{10, Taker.IP()}});
  Settings(RegistryDword("SMTPMaxConnections", 10));
  Start();
  Disk.Fill(200 << 10);
  // Four clients, big and small mails in turn: a big one never finds room, a small one may.
  TAlternatingClients Clients(Port, 4, Clock::now() + std::chrono::seconds(6), Body(300, 'a'), Body(2, 'A'));
  const auto& Results = Clients.Join();
  const std::string Red = "log 3 Mail journal write error! No space left on device\n";
  const std::string Blue = "log 1 The mail journal can be written again.\n";
  // Failures came until the end: the trouble is not over yet.
  const std::string AtEnd = Output();
  EXPECT_EQ(CountOf(AtEnd, Blue), 0u) << AtEnd;

  // Room again, and one more mail: the blue line comes once writes have gone through for the
  // quiet period, by the ticker, with no further write.
  Disk.Empty();
  {
    const std::string Reply = Send("a@origin.test", "r@dest.test", {"Subject: last", "", "x"});
    ASSERT_EQ(Reply.substr(0, 3), "250") << Reply;
  }
  EXPECT_TRUE(WaitForOutput(Env, Out, Blue.substr(0, Blue.size() - 1),
                            int(TStoreTrouble::QuietSeconds * 1000) + 10000));
  size_t Taken = 1;
  int Refused = 0;
  std::map<std::string, int> Want = {{"Subject: last", 1}};
  for (auto& R : Results) {
    for (auto& W : R.Wrong) ADD_FAILURE() << W;
    Taken += R.Taken.size();
    Refused += R.Refused;
    for (auto& [Name, Big] : R.Taken) Want["Subject: " + Name] = 1;
  }
  std::printf("%zu mails answered 250, %d refused\n", Taken, Refused);
  EXPECT_GT(Refused, 0) << "the disk never filled";
  // Every mail answered 250 goes out once, and no other.
  EXPECT_TRUE(Taker.WaitClosedSessions(Taken, 30000)) << Taker.SessionCount() << " of " << Taken;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Stop();
  EXPECT_EQ(Subjects(Taker), Want);
  const std::string Text = Output();
  EXPECT_EQ(CountOf(Text, Red), 1u) << Text;
  EXPECT_EQ(CountOf(Text, Blue), 1u) << Text;
  EXPECT_LT(Text.find(Red), Text.find(Blue)) << Text;
  // The message files ran out of room too, and are said no more often.
  EXPECT_LE(CountOf(Text, "log 3 Cannot create file of mail "), 1u) << Text;
  EXPECT_LE(CountOf(Text, "log 1 The mail files in "), 1u) << Text;
}
