// A disk that hovers at full, from outside: quillon-relay with its data folder on a small
// disk of its own, several mail clients sending big and small mails in turn while delivery
// goes on, so that writes of the journal fail and go through one after another. Its log says
// the trouble once in red, and once in blue only when writes have gone through for a while.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/StoreTrouble.h"
#include "support/JournalRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t CountOf(const std::string& Text, const std::string& What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) ++N;
  return N;
}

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
  const std::string Big = Body(300, 'a'), Small = Body(2, 'A');
  constexpr int Clients = 4;
  struct TResult {
    std::vector<std::string> Taken;  // the subjects of the mails answered 250
    int Refused = 0;                 // answered 452 (or 451)
    std::vector<std::string> Wrong;  // any other reply
  } Results[Clients];
  const auto End = Clock::now() + std::chrono::seconds(6);
  std::vector<std::thread> Threads;
  for (int K = 0; K < Clients; ++K)
    Threads.emplace_back([&, K] {
      TResult& R = Results[K];
      try {
        TLineClient C(Port);
        C.Read();
        C.Cmd("HELO client.test");
        for (int N = 0; Clock::now() < End; ++N) {
          const std::string Subject = "c" + std::to_string(K) + "m" + std::to_string(N);
          for (const std::string& Cmd : {std::string("MAIL FROM:<a@origin.test>"), std::string("RCPT TO:<r@dest.test>")})
            if (const std::string Reply = C.Cmd(Cmd); Reply.substr(0, 3) != "250") R.Wrong.push_back(Cmd + ": " + Reply);
          if (const std::string Reply = C.Cmd("DATA"); Reply.substr(0, 3) != "354") R.Wrong.push_back("DATA: " + Reply);
          if (!R.Wrong.empty()) return;
          C.Send("Subject: " + Subject);
          C.Send("");
          C.Send((N + K) % 2 == 0 ? Big : Small);
          const std::string Reply = C.Cmd(".");
          if (Reply.substr(0, 3) == "250")
            R.Taken.push_back(Subject);
          else if (Reply.substr(0, 3) == "452" || Reply.substr(0, 3) == "451")
            ++R.Refused;
          else
            R.Wrong.push_back(Subject + ": " + Reply);
        }
        C.Cmd("QUIT");
      } catch (const std::exception& E) {
        R.Wrong.push_back(E.what());
      }
    });
  for (auto& T : Threads) T.join();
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
    Results[0].Taken.push_back("last");
  }
  EXPECT_TRUE(WaitForOutput(Env, Out, Blue.substr(0, Blue.size() - 1),
                            int(TStoreTrouble::QuietSeconds * 1000) + 10000));
  size_t Taken = 0;
  int Refused = 0;
  std::map<std::string, int> Want;
  for (auto& R : Results) {
    for (auto& W : R.Wrong) ADD_FAILURE() << W;
    Taken += R.Taken.size();
    Refused += R.Refused;
    for (auto& S : R.Taken) Want["Subject: " + S] = 1;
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
