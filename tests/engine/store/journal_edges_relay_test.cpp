// The mail journal at its edges, from outside: a disk that fills while mails arrive, a
// journal that can be read but not written, journals set aside one after another, a
// journal cut where a record ends, and a journal of the earlier layout damaged or cut as it
// is written anew.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/JournalFormat.h"
#include "support/AlternatingClients.h"
#include "support/JournalBytes.h"
#include "support/JournalRelay.h"

using namespace JournalFormat;
using Clock = std::chrono::steady_clock;

namespace {

// Until Done() holds or TimeoutMs has passed; Done() as it stands then.
template <typename F>
bool WaitFor(F Done, int TimeoutMs) {
  const auto End = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done() && Clock::now() < End) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Done();
}

// Files compared byte for byte, said short: a journal is mostly zeros.
::testing::AssertionResult SameBytes(const std::string& Got, const std::string& Want) {
  if (Got == Want) return ::testing::AssertionSuccess();
  size_t At = 0;
  while (At < Got.size() && At < Want.size() && Got[At] == Want[At]) ++At;
  return ::testing::AssertionFailure() << Got.size() << " bytes where " << Want.size()
                                       << " were, the first difference at " << At;
}

// The start's red line for a journal it cannot write, and no other red line.
::testing::AssertionResult SaysOnlyItCannotBeWritten(const std::string& Output, const std::string& Journal) {
  const std::string Line = "log 3 The mail journal " + Journal +
                           " cannot be written (Permission denied): no mail is taken or delivered until a start can "
                           "write it.\n";
  if (Output.find(Line) != std::string::npos && CountOf(Output, "log 3 ") == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Output;
}

// Where the record of each new mail in the journal ends, by the ID of its first recipient.
std::map<std::string, size_t> NewMailEnds(const std::string& J) {
  std::map<std::string, size_t> Out;
  const uint8_t* P = reinterpret_cast<const uint8_t*>(J.data());
  for (size_t Pos = HeaderSize; Pos + HeadSize <= J.size();) {
    const uint32_t Size = GetU32(P + Pos);
    if (Size < HeadSize || Pos + Size > J.size()) break;
    if (P[Pos + 12] == joNew) {
      TMailRecord R;
      ReadMailRecord(P + Pos + NewFixedSize, R);
      Out[R.ID.str()] = Pos + Size;
    }
    Pos += Size;
  }
  return Out;
}

}  // namespace

TEST_F(JournalRelay, EveryMailAnswered250OnANearlyFullDiskStays) {
  // Six clients at once, big and small mails in turn, on a disk that is freed a little at a
  // time (as other programs free it) and filled again at once: a big mail refused for lack of
  // room can share its journal write with a small one that fits.
  Settings(RegistryDword("SMTPMaxConnections", 10));
  const std::string BigBody = [] {
    std::string B;
    for (int I = 0; I < 200; ++I) B += (I ? "\r\n" : "") + std::string(1022, char('a' + I % 26));
    return B;
  }();
  const std::string SmallBody = [] {
    std::string B;
    for (int I = 0; I < 8; ++I) B += (I ? "\r\n" : "") + std::string(98, char('A' + I));
    return B;
  }();
  for (const uintmax_t Room : {uintmax_t(0), uintmax_t(64 << 10), uintmax_t(256 << 10)}) {
    SCOPED_TRACE("room " + std::to_string(Room));
    TSmallDisk Disk(Data, "6m");
    if (!Disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << Disk.Error();
    Start();
    Disk.Fill(Room);
    const auto End = Clock::now() + std::chrono::seconds(5);
    TAlternatingClients Clients(Port, 6, End, BigBody, SmallBody);
    // 32 KB every 0.1 s: room for small mails, not for a big one, again and again. At most
    // 1.6 MB in all, so that the filler keeps what the store needs once it is taken away.
    for (int I = 0; I < 50 && Clock::now() < End; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Disk.Free(32 << 10);
    }
    const auto& Results = Clients.Join();
    Stop();
    // Room again: whatever the journal holds goes into the index files and mail/.
    Disk.Empty();
    Start();
    Stop();
    std::map<std::string, std::string> IDOf;  // by sender
    for (auto& [ID, Sender] : Listed()) IDOf[Sender] = ID;
    size_t Taken = 0;
    int Refused = 0;
    std::vector<std::string> Lost, Damaged;
    for (auto& R : Results) {
      for (auto& W : R.Wrong) ADD_FAILURE() << W;
      Taken += R.Taken.size();
      Refused += R.Refused;
      for (auto& [Name, Big] : R.Taken) {
        const auto It = IDOf.find("<" + Name + "@origin.test>");
        if (It == IDOf.end())
          Lost.push_back(Name);
        else if (Env.ReadFile(Data + "mail/" + It->second + ".qn") !=
                 "Subject: " + Name + "\r\n\r\n" + (Big ? BigBody : SmallBody) + "\r\n")
          Damaged.push_back(Name + " (" + It->second + ".qn)");
      }
    }
    std::printf("room %ju: %zu mails answered 250, %d refused, %zu of them gone, %zu with a wrong message file\n", Room,
                Taken, Refused, Lost.size(), Damaged.size());
    EXPECT_GT(Refused, 0) << "the disk never filled";
    auto Some = [](const std::vector<std::string>& V) {
      std::string S;
      for (size_t I = 0; I < V.size() && I < 10; ++I) S += " " + V[I];
      return S;
    };
    EXPECT_TRUE(Lost.empty()) << Lost.size() << " of " << Taken << " mails answered 250 are not listed:" << Some(Lost);
    EXPECT_TRUE(Damaged.empty()) << Damaged.size() << " of " << Taken
                                 << " mails answered 250 lack their whole message:" << Some(Damaged);
  }
}

TEST_F(JournalRelay, AJournalThatCannotBeWrittenIsLeftAsItIs) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  struct {
    const char* What;
    bool Root;  // the journal stays root's, the rest is the other user's
    mode_t Mode;
  } Cases[] = {{"owned by root, mode 0644", true, 0644}, {"mode 0444", false, 0444}};
  const std::string Journal = Data + "MailJour.jnl";
  for (auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::filesystem::remove_all(Data);
    TScriptedSmtpPeer Taker("", 25);  // takes every mail, once it greets
    Taker.SetReply("GREETING", "");
    Dns.SetMX("dest.test", {{10, Taker.IP()}});
    // The sessions in which the relay got as far as a command.
    auto Talked = [&] {
      size_t N = 0;
      for (auto& S : Taker.Sessions()) N += !S.Commands.empty();
      return N;
    };
    Start();
    for (int I = 0; I < 3; ++I)
      ASSERT_EQ(
          Send("a@origin.test", "r" + std::to_string(I) + "@dest.test", {"Subject: m" + std::to_string(I), "", "x"})
              .substr(0, 3),
          "250");
    Stop();
    GiveToNobody();
    if (C.Root) ::chown(Journal.c_str(), 0, 0);
    ::chmod(Journal.c_str(), C.Mode);
    const std::string Before = Env.ReadFile(Journal);
    Taker.SetReply("GREETING", "220 peer.test ESMTP ready");

    Start(AsNobody());
    EXPECT_EQ(Send("b@origin.test", "b@dest.test", {"Subject: refused", "", "y"}),
              "451 Can not save mail. Unknow Error!");
    // Nothing goes out (its filing could not be written).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Talked(), 0u);
    Stop();
    EXPECT_TRUE(SaysOnlyItCannotBeWritten(Output(), Journal));
    EXPECT_TRUE(SameBytes(Env.ReadFile(Journal), Before));

    // Writable again: its mails go out, once each.
    const size_t Earlier = Taker.Sessions().size();
    if (C.Root) {
      Start();
    } else {
      ::chmod(Journal.c_str(), 0644);
      Start(AsNobody());
    }
    EXPECT_TRUE(WaitFor([&] { return Subjects(Taker, Earlier).size() >= 3; }, 20000));
    Stop();
    EXPECT_EQ(Subjects(Taker),
              (std::map<std::string, int>{{"Subject: m0", 1}, {"Subject: m1", 1}, {"Subject: m2", 1}}));
  }
}

TEST_F(JournalRelay, AJournalThatCannotBeWrittenKeepsTheSentMailsTheStartWouldDelete) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::string Journal = Data + "MailJour.jnl";
  // One mail delivered and listed as sent (sent mails are kept while this start runs).
  TScriptedSmtpPeer Taker("", 25);
  Dns.SetMX("dest.test", {{10, Taker.IP()}});
  Start();
  ASSERT_EQ(Send("a@origin.test", "r@dest.test", {"Subject: sent", "", "x"}).substr(0, 3), "250");
  ASSERT_TRUE(WaitFor([&] { return Output().find("notice 0 1 5\n") != std::string::npos; }, 20000)) << Output();
  Stop();
  ASSERT_TRUE(std::filesystem::exists(Data + "mail/1.qn"));
  // Then sent mails are to be deleted at once, and the journal cannot be written.
  Settings(RegistryDword("DelMessageAfterSent", 1) + RegistryDword("DelMessageDelay", 0));
  GiveToNobody();
  ::chmod(Journal.c_str(), 0444);
  const std::string Before = Env.ReadFile(Journal);
  Start(AsNobody());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Stop();
  // One red line, the start's, and the mail stays listed as it was.
  EXPECT_TRUE(SaysOnlyItCannotBeWritten(Output(), Journal));
  EXPECT_EQ(CountOf(Output(), "notice "), 0u) << Output();
  EXPECT_TRUE(SameBytes(Env.ReadFile(Journal), Before));
  EXPECT_TRUE(std::filesystem::exists(Data + "mail/1.qn"));
  // Writable again: the start deletes it.
  ::chmod(Journal.c_str(), 0644);
  Start(AsNobody());
  Stop();
  EXPECT_EQ(CountOf(Output(), "log 3 "), 0u) << Output();
  EXPECT_EQ(Listed(), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(std::filesystem::exists(Data + "mail/1.qn"));
}

TEST_F(JournalRelay, EveryJournalSetAsideIsKept) {
  // A journal whose header copies and first record head are all damaged: each one goes
  // under a name of its own.
  const std::string Journal = Data + "MailJour.jnl";
  std::vector<std::string> Damaged;
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    Start();
    ASSERT_EQ(Send("a@origin.test", "a@dest.test", {"Subject: round " + std::to_string(Round), "", "x"}).substr(0, 3),
              "250");
    Kill();
    Flip(Journal, {9, HeaderCopySize + 9, HeaderSize + 5});
    Damaged.push_back(Env.ReadFile(Journal));
    Start();
    const std::string Name = Journal + ".damaged" + (Round ? "." + std::to_string(Round) : "");
    EXPECT_NE(Output().find("log 3 Mail journal damaged: " + Journal + " at offset "), std::string::npos) << Output();
    EXPECT_NE(Output().find("log 1 The damaged mail journal is kept as " + Name + ".\n"), std::string::npos)
        << Output();
    Stop();
  }
  for (int Round = 0; Round < 3; ++Round) {
    const std::string Name = Journal + ".damaged" + (Round ? "." + std::to_string(Round) : "");
    EXPECT_TRUE(std::filesystem::exists(Name)) << Name;
    EXPECT_TRUE(SameBytes(Env.ReadFile(Name), Damaged[size_t(Round)])) << Name;
  }
}

TEST_F(JournalRelay, AJournalCutWhereARecordEndsReportsTheMailsItLost) {
  const std::string Journal = Data + "MailJour.jnl";
  auto Text = [](int I) { return "Subject: mail " + std::to_string(I) + "\r\n\r\ntext " + std::to_string(I) + "\r\n"; };
  struct {
    const char* What;
    int Kept;  // mails whose records stay
  } Cases[] = {{"right after its header", 0}, {"right after the record of mail 5", 5}};
  for (auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::filesystem::remove_all(Data);
    Start();
    for (int I = 1; I <= 12; ++I)
      ASSERT_EQ(
          Send("a@origin.test", "r@dest.test", {"Subject: mail " + std::to_string(I), "", "text " + std::to_string(I)})
              .substr(0, 3),
          "250");
    // Their files are written right after the answers.
    ASSERT_TRUE(WaitFor(
        [&] {
          for (int I = 1; I <= 12; ++I)
            if (Env.ReadFile(Data + "mail/" + std::to_string(I) + ".qn") != Text(I)) return false;
          return true;
        },
        10000));
    Kill();
    // Before the first save: the journal alone holds them.
    const auto Ends = NewMailEnds(Env.ReadFile(Journal));
    ASSERT_EQ(Ends.size(), 12u);
    const size_t Cut = C.Kept ? Ends.at(std::to_string(C.Kept)) : HeaderSize;
    std::filesystem::resize_file(Journal, Cut);

    Start();
    const std::string Lost = std::to_string(12 - C.Kept);
    EXPECT_NE(Output().find("log 3 Mail journal damaged: " + Journal + " at offset " + std::to_string(Cut) +
                            ", 0 damaged record(s) skipped; " + Lost +
                            " message file(s) belong to no mail and are kept in " + Data + "mail/.\n"),
              std::string::npos)
        << Output();
    EXPECT_EQ(CountOf(Output(), "log 3 "), 1u);
    ASSERT_EQ(Send("n@origin.test", "n@dest.test", {"Subject: new", "", "new"}).substr(0, 3), "250");
    Stop();
    // Said once: the next start finds nothing to say.
    Start();
    Stop();
    EXPECT_EQ(CountOf(Output(), "log 3 "), 0u) << Output();
    auto Want = From(1, C.Kept);
    Want["13"] = "<n@origin.test>";
    EXPECT_EQ(Listed(), Want);
    for (int I = C.Kept + 1; I <= 12; ++I)
      EXPECT_EQ(Env.ReadFile(Data + "mail/" + std::to_string(I) + ".qn"), Text(I)) << I;
  }
}

TEST_F(JournalRelay, AFlippedBitInARecordSizeOfAnEarlierJournalIsReportedAndKept) {
  // A journal of an earlier version holding four mails whose message files were written, and
  // one bit of the second record's size flipped, the size made shorter or reaching past the
  // end: the start says what was lost, keeps the journal as it was and the lost mails' files,
  // and new mails come after them.
  const std::string Journal = Data + "MailJour.jnl";
  const std::string Text = "Subject: old\r\n\r\nold text\r\n";
  const std::string Clean =
      JournalBytes::LegacyJournal(7, {Text, Text, Text, Text}, "old@origin.test", "r@dest.test");
  const size_t At = LegacyHeaderSize + GetU32(reinterpret_cast<const uint8_t*>(Clean.data() + LegacyHeaderSize));
  for (size_t Byte = 0; Byte < 4; ++Byte) {
    SCOPED_TRACE("byte " + std::to_string(Byte));
    std::filesystem::remove_all(Data);
    std::string J = Clean;
    J[At + Byte] = char(J[At + Byte] ^ 0x10);
    Env.WriteFile(Journal, J);
    for (int I = 1; I <= 4; ++I) Env.WriteFile(Data + "mail/" + std::to_string(I) + ".qn", Text);
    Start();
    EXPECT_NE(Output().find("log 3 Mail journal damaged: " + Journal + " at offset " + std::to_string(At) +
                            ", 3 damaged record(s) skipped; 3 message file(s) belong to no mail and are kept in " +
                            Data + "mail/.\n"),
              std::string::npos)
        << Output();
    EXPECT_EQ(CountOf(Output(), "log 3 "), 1u);
    EXPECT_NE(Output().find("log 1 The damaged mail journal is kept as " + Journal + ".damaged.\n"), std::string::npos)
        << Output();
    ASSERT_EQ(Send("n@origin.test", "n@dest.test", {"Subject: new", "", "new"}).substr(0, 3), "250");
    Stop();
    EXPECT_TRUE(SameBytes(Env.ReadFile(Journal + ".damaged"), J));
    auto Want = From(1, 1, "<old@origin.test>");
    Want["5"] = "<n@origin.test>";
    EXPECT_EQ(Listed(), Want);
    for (int I = 2; I <= 4; ++I) EXPECT_EQ(Env.ReadFile(Data + "mail/" + std::to_string(I) + ".qn"), Text) << I;
  }
}

TEST_F(JournalRelay, AJournalOfTheEarlierLayoutCutAsItIsWrittenAnewLeavesNothingToReport) {
  // An earlier version's journal of three mails: the start replays them, saves, and writes
  // the journal anew, but every journal write after the header fails (what a power cut there
  // leaves on disk), and the program is killed. The next start has nothing to report.
  const std::string Journal = Data + "MailJour.jnl";
  const std::vector<std::string> Tracer = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Journal,
                                           "-e", "inject=pwrite64:error=EIO:when=2+"};
  {
    TChildProcess Probe;
    std::vector<std::string> Argv = Tracer;
    Argv.push_back("/bin/true");
    if (::access(Tracer[0].c_str(), X_OK) != 0 || Probe.Run(Argv, "", 10000) != 0)
      GTEST_SKIP() << "no strace that may trace here, to make the journal's writes fail";
  }
  const std::vector<std::string> Texts = {"Subject: one\r\n\r\n1\r\n",
                                          "Subject: two\r\n\r\n" + std::string(6000, '2') + "\r\n",
                                          "Subject: three\r\n\r\n3\r\n"};
  Env.WriteFile(Journal, JournalBytes::LegacyJournal(7, Texts, "old@origin.test", "r@dest.test"));
  Start(Tracer);
  ASSERT_TRUE(WaitFor([&] { return Output().find("log 3 Mail journal write error!") != std::string::npos; }, 10000))
      << Output();
  // The relay is the tracer's child: killed, it leaves the tracer nothing to wait for.
  const std::string Children = Env.ReadFile("/proc/" + std::to_string(Relay.Pid()) + "/task/" +
                                            std::to_string(Relay.Pid()) + "/children");
  ASSERT_GT(std::atoi(Children.c_str()), 0) << Children;
  ::kill(std::atoi(Children.c_str()), SIGKILL);
  Relay.Wait();
  const std::string Cut = Env.ReadFile(Journal);
  ASSERT_EQ(Cut.compare(0, 8, std::string(Magic, 8)), 0);
  ASSERT_NE(Cut.find_first_not_of('\0', HeaderSize + HeadSize), std::string::npos);  // the old records' bytes

  Start();
  EXPECT_EQ(CountOf(Output(), "log 3 "), 0u) << Output();
  ASSERT_EQ(Send("n@origin.test", "n@dest.test", {"Subject: new", "", "new"}).substr(0, 3), "250");
  Stop();
  auto Want = From(1, 3, "<old@origin.test>");
  Want["4"] = "<n@origin.test>";
  EXPECT_EQ(Listed(), Want);
  for (size_t I = 0; I < Texts.size(); ++I)
    EXPECT_EQ(Env.ReadFile(Data + "mail/" + std::to_string(I + 1) + ".qn"), Texts[I]) << I + 1;
  // Nothing of the old journal is left to read at the start after.
  Start();
  Stop();
  EXPECT_EQ(CountOf(Output(), "log 3 "), 0u) << Output();
  EXPECT_EQ(Listed(), Want);
}
