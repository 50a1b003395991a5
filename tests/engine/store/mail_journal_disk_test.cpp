// The store's files and its journal on a disk that forgets, fails or fills up: no file is
// written through a name it shares, the journal goes only once the files it holds are on
// disk, however many, a full disk never makes a delivered mail go out again, each trouble is
// said once and said over once its writes have gone through for a while, the journal gives its
// room back, and a power cut as it starts again leaves nothing to report.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/store/JournalFormat.h"
#include "engine/store/StoreTrouble.h"
#include "support/JournalBytes.h"
#include "support/StoreFixture.h"

namespace {

class JournalDisk : public StoreTest {
protected:
  ino_t Inode(const std::string& Name) {
    struct stat St {};
    ::stat(DataPath(Name).c_str(), &St);
    return St.st_ino;
  }
  int CountLines(const std::string& Start) {
    auto L = LogTexts();
    return int(std::count_if(L.begin(), L.end(), [&](auto& T) { return T.rfind(Start, 0) == 0; }));
  }
};

// The soft limit of open files lowered to Limit for its scope.
class TFileHandleLimit {
public:
  explicit TFileHandleLimit(rlim_t Limit) {
    ::getrlimit(RLIMIT_NOFILE, &FOld);
    rlimit New = FOld;
    New.rlim_cur = std::min(Limit, FOld.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &New);
  }
  ~TFileHandleLimit() { ::setrlimit(RLIMIT_NOFILE, &FOld); }
  TFileHandleLimit(const TFileHandleLimit&) = delete;
  TFileHandleLimit& operator=(const TFileHandleLimit&) = delete;

private:
  rlimit FOld{};
};

}  // namespace

TEST(StoreFiles, MoreFilesThanTheProcessMayOpenAreSyncedInOneCall) {
  TTestEnv Env;
  std::vector<std::string> Names;
  for (int I = 0; I < 600; ++I) {
    Names.push_back(Env.Root() + std::to_string(I));
    Env.WriteFile(Names.back(), "x");
  }
  Names.push_back(Env.Root() + "gone");  // deleted meanwhile: skipped
  std::string Error;
  {
    TFileHandleLimit Limit(256);
    EXPECT_TRUE(DiskStoreFiles().SyncFiles(Names, {Env.Root()}, Error)) << Error;
    // A sync that fails says why.
    EXPECT_FALSE(DiskStoreFiles().SyncFiles(Names, {Env.Root() + "none/"}, Error));
  }
  EXPECT_EQ(Error, std::strerror(ENOENT));
}

TEST(StoreFiles, AFileIsNeverWrittenThroughANameItShares) {
  TTestEnv Env;
  const std::string A = Env.Root() + "a", B = Env.Root() + "b";
  auto& Disk = DiskStoreFiles();
  std::string Error;
  ASSERT_TRUE(Disk.WriteFile(A, "the shared message", false, Error));
  ASSERT_TRUE(Disk.LinkFile(A, B));
  // Written again under one name: the other keeps the old text.
  ASSERT_TRUE(Disk.WriteFile(B, "a new text", false, Error)) << Error;
  EXPECT_EQ(Env.ReadFile(A), "the shared message");
  EXPECT_EQ(Env.ReadFile(B), "a new text");
  // A write that cannot even begin leaves the file as it was.
  ASSERT_EQ(::chmod(Env.Root().c_str(), 0500), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(Disk.WriteFile(A, "lost", false, Error));
    EXPECT_EQ(Env.ReadFile(A), "the shared message");
  }
  ::chmod(Env.Root().c_str(), 0700);
}

TEST_F(JournalDisk, ARetryOfOneRecipientsLogLeavesTheSharedMessageAlone) {
  // The message of both recipients is one file; the first recipient's log cannot be written.
  Files.FailWrites.insert("/log/1.log");
  TMailData M = MakeMail({"a@x.example", "b@x.example"});
  M.Data = {"Subject: shared", "", std::string(4000, 'm')};
  Store->AddMail(M);
  Store->WaitForDisk();
  const ino_t Shared = Inode("mail/1.qn");
  ASSERT_EQ(Shared, Inode("mail/2.qn"));
  Store->SaveIndexes();  // tries again, and fails again
  Files.FailWrites.clear();
  Store->SaveIndexes();
  // Only the log was written again: the message is still the one file of both names.
  EXPECT_TRUE(Exists("log/1.log"));
  EXPECT_EQ(Files.WritesOf[DataPath("mail/1.qn")], 1);
  EXPECT_EQ(Inode("mail/1.qn"), Shared);
  EXPECT_EQ(Inode("mail/2.qn"), Shared);
  EXPECT_EQ(Env.ReadFile(DataPath("mail/2.qn")), "Subject: shared\r\n\r\n" + std::string(4000, 'm') + "\r\n");
  EXPECT_EQ(CountLines("3 Cannot create file of mail 1."), 1);
  Clock += TStoreTrouble::QuietSeconds / SecsPerDay;
  Store->Tick();
  EXPECT_EQ(CountLines("1 The mail files in "), 1);
}

TEST_F(JournalDisk, AStartAfterAKillSyncsTheFilesBeforeTheJournalGoes) {
  for (int I = 0; I < 3; ++I) Add("r" + std::to_string(I) + "@x.example");
  Store->WaitForDisk();
  // Killed before its save: the message files are in the page cache only. The start finds
  // them whole, saves, and then the power goes.
  Files.Kill();
  Store.reset();
  Files.Thaw();
  Open();
  Files.Crash();
  Store.reset();
  Files.Thaw();
  Open();
  for (const char* ID : {"1", "2", "3"}) {
    auto D = Store->LoadMailData(ID);
    ASSERT_TRUE(D) << ID;
    EXPECT_EQ(D->Data, MakeMail({}).Data) << ID;
  }
}

TEST_F(JournalDisk, ADeliveryLogThatCannotBeWrittenKeepsTheJournal) {
  Add("a@x.example");
  Store->Start();
  Store->SaveIndexes();
  Files.FailWrites.insert("/log/1.log");
  Deliver(dsConnectFailed, {"attempt one", "refused"});
  Store->SaveIndexes();
  // The only copy of the log is in the journal: a power loss now loses nothing.
  Files.FailWrites.clear();
  Files.Crash();
  Store.reset();
  Files.Thaw();
  Open();
  EXPECT_EQ(Record("1").State, msFailed);
  EXPECT_EQ(Env.ReadFile(DataPath("log/1.log")), "attempt one\r\nrefused\r\n");
}

TEST_F(JournalDisk, AStopOnAFullDiskSendsNoMailTwice) {
  SendNotifyMail = true;  // the failure notices too want room
  NotifyMailSender = true;
  Store->Start();
  // The disk fills up while mails come in: every mail taken keeps the room of its filing.
  Files.JournalSpace = 150000;
  std::vector<std::string> Taken;
  for (int I = 0; I < 1000; ++I) {
    TMailData M = MakeMail({"r" + std::to_string(I) + "@x.example"});
    M.Log.assign(40, std::string(60, 'l'));  // logs that grow the filings well past the room kept
    try {
      Store->AddMail(M);
    } catch (const EVexaMailStoreFull&) {
      break;
    }
    Taken.push_back(M.ID);
  }
  ASSERT_GT(Taken.size(), 20u);
  ASSERT_LT(Taken.size(), 1000u);
  // Every one is delivered, or refused for good, on the full disk, then a clean stop that
  // cannot write the index files either.
  std::map<std::string, int> Filed;
  TMailData M;
  while (Store->GetNextMail(M)) {
    M.State = msAttemptDone;
    M.Status = Filed.size() % 2 ? dsDelivered : dsRecipientRejected;
    M.Log.assign(40, std::string(60, 'd'));
    if (M.Status == dsDelivered) M.SentTime = Clock;
    Filed[M.ID] = M.Status == dsDelivered ? msSent : msFailed;
    Store->MailDone(M);
  }
  for (auto& ID : Taken) EXPECT_TRUE(Filed.count(ID)) << ID;
  for (const char* F : {"MailQueu.idx", "MailSucc.idx", "MailFail.idx"}) Files.FailReplaces.insert(F);
  Store->Stop();
  Store.reset();
  // Room again: nothing that was filed is waiting to go out again.
  Files.JournalSpace = -1;
  Files.FailReplaces.clear();
  Open();
  for (auto& [ID, State] : Filed) EXPECT_EQ(Record(ID).State, State) << ID;
}

TEST_F(JournalDisk, EachTroubleOfAFullDiskIsSaidOnce) {
  Store->Start();
  // The message and log files cannot be written, at intake and at every save.
  Files.FailWrites = {".qn", ".log"};
  for (int I = 0; I < 20; ++I) Add("r" + std::to_string(I) + "@x.example");
  for (int I = 0; I < 3; ++I) Store->SaveIndexes();
  // Then the index files cannot be written.
  Files.FailWrites.clear();
  for (const char* F : {"MailQueu.idx", "MailSucc.idx", "MailFail.idx"}) Files.FailReplaces.insert(F);
  for (int I = 0; I < 3; ++I) Store->SaveIndexes();
  // Then the journal is full: mails are refused until there is room again.
  Files.JournalSpace = 0;
  int Refused = 0;
  for (int I = 0; I < 5000 && Refused < 10; ++I) {
    TMailData M = MakeMail({"x@x.example"});
    try {
      Store->AddMail(M);
    } catch (const EVexaMailStoreFull&) {
      ++Refused;
    }
  }
  EXPECT_EQ(Refused, 10);
  EXPECT_EQ(CountLines("3 "), 3);
  EXPECT_EQ(CountLines("3 Cannot create file of mail 1. No space left on device"), 1);
  EXPECT_EQ(CountLines("3 Mail index file write error!"), 1);
  EXPECT_EQ(CountLines("3 Mail journal write error! No space left on device"), 1);
  // Over: each cause says so once, when its writes have gone through for a while.
  Files.JournalSpace = -1;
  Files.FailReplaces.clear();
  Add("c@x.example");
  Store->SaveIndexes();
  EXPECT_EQ(CountLines("1 "), 0);
  Clock += TStoreTrouble::QuietSeconds / SecsPerDay;
  Add("d@x.example");
  Store->SaveIndexes();
  Ticks(3);
  EXPECT_EQ(CountLines("1 The mail files in "), 1);
  EXPECT_EQ(CountLines("1 The mail journal can be written again."), 1);
  EXPECT_EQ(CountLines("1 The mail index files can be written again."), 1);
  EXPECT_EQ(CountLines("3 "), 3);
}

TEST_F(JournalDisk, ATroubleIsOverOnlyOnceWritesHaveGoneThroughForAWhile) {
  // The journal's writes fail (a sync that fails for lack of space) or go through, at
  // seconds from the first failure; a tick looks at the time alone.
  enum { Fail, Write, Tick };
  const struct {
    int Step;
    double At;
    int Red, Blue;
  } Steps[] = {
      {Fail, 0, 1, 0},      {Write, 1, 1, 0},
      {Fail, 2, 1, 0},      // in trouble: nothing said, the quiet period starts again
      {Write, 3, 1, 0},     {Tick, 7.5, 1, 0},    {Write, 7.9, 1, 0},
      {Tick, 8, 1, 1},      // writes for 5 s with no failure: over, by the ticker alone
      {Tick, 20, 1, 1},     {Write, 21, 1, 1},
      {Fail, 22, 2, 1},     // a new trouble
      {Write, 23, 2, 1},    {Write, 28, 2, 2},    // over, by a write
      {Fail, 30, 3, 2},     {Write, 31, 3, 2},
      {Write, 31 - 3600, 3, 2},  // the clock set back an hour: the period starts again
      {Tick, 34 - 3600, 3, 2},   {Tick, 36 - 3600, 3, 3},
  };
  const double Start = Clock;
  for (auto& S : Steps) {
    Clock = Start + S.At / SecsPerDay;
    Files.FailJournalSync = S.Step == Fail;
    if (S.Step == Tick) {
      Store->Tick();
    } else {
      TMailData M = MakeMail({"x@x.example"});
      if (S.Step == Fail)
        EXPECT_THROW(Store->AddMail(M), EVexaMailStoreFull) << S.At;
      else
        EXPECT_NO_THROW(Store->AddMail(M)) << S.At;
    }
    EXPECT_EQ(CountLines("3 Mail journal write error! No space left on device"), S.Red) << S.At;
    EXPECT_EQ(CountLines("1 The mail journal can be written again."), S.Blue) << S.At;
  }
  EXPECT_EQ(CountLines("3 "), 3);
}

TEST_F(JournalDisk, TheJournalGivesItsRoomBackAtASave) {
  for (int I = 0; I < 2; ++I) {
    TMailData M = MakeMail({"a@x.example"});
    M.Data = {"Subject: big", "", std::string(8 << 20, 'b')};
    Store->AddMail(M);
  }
  Store->WaitForDisk();
  EXPECT_GT(std::filesystem::file_size(DataPath("MailJour.jnl")), uintmax_t(16) << 20);
  Add("b@x.example");
  Store->SaveIndexes();
  // Nothing of the records is left behind the header; the next start reads nothing.
  const std::string J = Env.ReadFile(DataPath("MailJour.jnl"));
  EXPECT_LE(J.size(), size_t(1) << 20);
  EXPECT_EQ(J.find_first_not_of('\0', 40), std::string::npos);
  Logs.clear();
  Reopen();
  EXPECT_EQ(States().size(), 3u);
  for (auto& L : LogTexts()) EXPECT_NE(L[0], '3') << L;
}

TEST_F(JournalDisk, APowerCutAsTheJournalStartsAgainNeverBringsTheOldOneBack) {
  // A mail delivered and filed with a log that reaches past the journal's first page; the
  // save's fresh start of the journal is cut by a power loss after a number of its syncs,
  // with the pages from byte 4096 on written out and the first one not.
  for (int SyncsLeft = 0; SyncsLeft <= 4; ++SyncsLeft) {
    Store.reset();
    std::filesystem::remove_all(DataDir.get());
    Open();
    Store->Start();
    Add("a@x.example");
    Deliver(dsDelivered, {std::string(6000, 'l')});
    Files.JournalSyncsLeft = SyncsLeft;
    Store->SaveIndexes();
    Files.Crash(0, 4096);
    Store.reset();
    Files.Thaw();
    Files.JournalSyncsLeft = -1;
    Logs.clear();
    Open();
    EXPECT_EQ(States(), (std::map<std::string, int>{{"1", msSent}})) << SyncsLeft;
    for (auto& L : LogTexts()) EXPECT_NE(L[0], '3') << SyncsLeft << ": " << L;
    Store->Start();
    TMailData M;
    EXPECT_FALSE(Store->GetNextMail(M)) << SyncsLeft;
    // Whatever was left behind the header is gone before the next record.
    Add("b@x.example");
    Reopen();
    EXPECT_EQ(States(), (std::map<std::string, int>{{"1", msSent}, {"2", msWaiting}})) << SyncsLeft;
  }
}

TEST_F(JournalDisk, APowerCutAsAJournalOfTheEarlierLayoutIsWrittenAnewLeavesNothingToReport) {
  // An earlier version's journal of three mails, the second with a message past the first
  // page. The start replays them, saves, and writes the journal anew; a power loss cuts that
  // after a number of its syncs, losing what was not synced or keeping the pages from byte
  // 4096 on.
  const std::vector<std::string> Texts = {"Subject: one\r\n\r\n1\r\n",
                                          "Subject: two\r\n\r\n" + std::string(6000, '2') + "\r\n",
                                          "Subject: three\r\n\r\n3\r\n"};
  for (int SyncsLeft = 0; SyncsLeft <= 4; ++SyncsLeft) {
    for (const size_t KeepFrom : {SIZE_MAX, size_t(4096)}) {
      SCOPED_TRACE(std::to_string(SyncsLeft) + " syncs, " +
                   (KeepFrom == SIZE_MAX ? "nothing unsynced kept" : "pages from byte 4096 on kept"));
      Store.reset();
      std::filesystem::remove_all(DataDir.get());
      Env.WriteFile(DataPath("MailJour.jnl"), JournalBytes::LegacyJournal(7, Texts, "<a@x.example>", "<b@x.example>"));
      Files.JournalSyncsLeft = SyncsLeft;
      Open();
      Files.Crash(0, KeepFrom);
      Store.reset();
      Files.Thaw();
      Files.JournalSyncsLeft = -1;
      Logs.clear();
      Open();
      for (auto& L : LogTexts()) EXPECT_NE(L[0], '3') << L;
      // Each mail once, with its text, handed out once.
      EXPECT_EQ(IDs(TMailStateSet::FromBits(0xFF)), (std::vector<std::string>{"1", "2", "3"}));
      for (int I = 1; I <= 3; ++I) {
        auto D = Store->LoadMailData(std::to_string(I));
        ASSERT_TRUE(D) << I;
        EXPECT_EQ(D->Data.size(), 3u) << I;
      }
      Store->Start();
      TMailData M;
      for (int I = 1; I <= 3; ++I) EXPECT_TRUE(Store->GetNextMail(M)) << I;
      EXPECT_FALSE(Store->GetNextMail(M));
      // The next mail, a kill, and a start: nothing left of the old journal comes back.
      EXPECT_EQ(Add("c@x.example"), "4");
      Store->WaitForDisk();
      Files.Kill();
      Store.reset();
      Files.Thaw();
      Logs.clear();
      Open();
      for (auto& L : LogTexts()) EXPECT_NE(L[0], '3') << L;
      EXPECT_EQ(IDs(TMailStateSet::FromBits(0xFF)), (std::vector<std::string>{"1", "2", "3", "4"}));
    }
  }
}

TEST_F(JournalDisk, AStartWithMoreMailFilesToWriteThanFileHandlesSavesThemAll) {
  // Killed before its first save, and the message and log files never reached the disk: the
  // start writes every one from the journal, syncs them all and saves, within a limit of open
  // files well below the number of mails.
  constexpr int Mails = 600;
  for (int I = 0; I < Mails; ++I) Add("r" + std::to_string(I) + "@x.example");
  Store->WaitForDisk();
  Files.Kill();
  Store.reset();
  Files.Thaw();
  for (const char* Dir : {"mail", "log"})
    for (auto& E : std::filesystem::directory_iterator(DataPath(Dir))) std::filesystem::remove(E.path());
  Logs.clear();
  {
    TFileHandleLimit Limit(256);
    Open();
  }
  for (auto& L : LogTexts()) EXPECT_NE(L[0], '3') << L;
  EXPECT_EQ(Env.ReadFile(DataPath("MailQueu.idx")).size(), 22 + size_t(Mails) * MailRecordSize);
  const std::string J = Env.ReadFile(DataPath("MailJour.jnl"));
  EXPECT_EQ(J.find_first_not_of('\0', JournalFormat::HeaderSize), std::string::npos) << "the journal kept its records";
  for (int I = 1; I <= Mails; ++I)
    ASSERT_EQ(Env.ReadFile(DataPath("mail/" + std::to_string(I) + ".qn")),
              "Subject: hello\r\n\r\nbody line\r\n..dotted\r\n")
        << I;
}

TEST_F(JournalDisk, AMailTakenRightAfterAJournalIsSetAsideOutlivesAPowerCut) {
  Add("a@x.example");
  Store->WaitForDisk();
  Files.Kill();
  Store.reset();
  Files.Thaw();
  // Both header copies and the first record's head damaged: the start sets the journal aside
  // and begins a new one.
  std::string J = Env.ReadFile(DataPath("MailJour.jnl"));
  for (size_t At : {size_t(9), JournalFormat::HeaderCopySize + 9, JournalFormat::HeaderSize + 6}) J[At] ^= 1;
  Env.WriteFile(DataPath("MailJour.jnl"), J);
  Open();
  ASSERT_EQ(Env.ReadFile(DataPath("MailJour.jnl.damaged")), J);
  // Answered: its record is on disk, and so is the name of the journal that holds it.
  const std::string ID = Add("b@x.example");
  Files.Crash();
  Store.reset();
  Files.Thaw();
  Open();
  EXPECT_EQ(States().count(ID), 1u) << "the mail answered after the set-aside is lost";
  EXPECT_EQ(Env.ReadFile(DataPath("MailJour.jnl.damaged")), J);
}
