/*
 * Keeps the queue, sent and failed lists in memory, with FAllMails listing their records for the
 * window's enumeration, and makes every change durable through the journal. A change takes
 * FChangeLock shared, then the lock of its list. It appends its encoded record while that list is
 * held, so the journal number is fixed there, and waits for the sync only after releasing both.
 * The journal's OnFailure takes FChangeLock exclusively to run undos, so an undo never meets a
 * change that is half done. A new mail's message and log files are written by a separate file
 * writer from the journal's own bytes once the record is on disk. Deleting files waits for that
 * writer through FFilesPending.
 */
#include "engine/store/MemMailStore.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "engine/settings/LangFormat.h"
#include "engine/settings/VexaBase.h"
#include "engine/store/MailText.h"
#include "platform/Events.h"
#include "platform/IniFile.h"

// --- Helpers ---

namespace {

bool IsBlank(const std::string& S) { return Trim(S).empty(); }

// The store's folder, the setting DataDir, given the closing slash it lacks.
std::string StoreFolder() {
  // The slash is written back into the setting too, so DataDir and FDataDir agree from here on.
  std::string Dir = DataDir.get();
  if (Dir.empty() || Dir.back() != '/') {
    Dir += '/';
    DataDir = Dir;
  }
  return Dir;
}

}  // namespace

// Sizes the string first and gives each line CR LF, so {"a", "bc"} becomes "a\r\nbc\r\n" (7
// bytes); no lines give an empty string.
std::string TMemoryMailStore::JoinLines(const std::vector<std::string>& Lines) {
  size_t Total = 0;
  for (auto& L : Lines) Total += L.size() + 2;
  std::string S;
  S.reserve(Total);
  for (auto& L : Lines) {
    S += L;
    S += "\r\n";
  }
  return S;
}

// --- Creation and destruction ---

TMemoryMailStore::TMemoryMailStore() : TMemoryMailStore(TMemoryMailStoreOptions()) {}

TMemoryMailStore::TMemoryMailStore(TMemoryMailStoreOptions Options)
    : FFiles(Options.Files ? Options.Files : &DiskStoreFiles()),
      FClock(std::move(Options.Clock)),
      FDataDir(StoreFolder()),
      FTroubles({"The mail journal can be written again.", "The mail files in " + FDataDir + " can be written again.",
                 "The mail files in " + FDataDir + " can be synced again.", "The mail index files can be written again."},
                [this] { return FClock(); }, [this](uint8_t Level, const std::string& Text) { DoLog(Level, Text); }) {
  // FTroubles' clock lambda reads FClock at each call, so filling in the default after FTroubles
  // is built still reaches it.
  if (!FClock) FClock = [] { return Now(); };
  FFiles->ForceDirectories(FDataDir);
  FFiles->ForceDirectories(FDataDir + "mail");
  FFiles->ForceDirectories(FDataDir + "log");
  FQueueFile = FDataDir + "MailQueu.idx";
  FSentFile = FDataDir + "MailSucc.idx";
  FFailedFile = FDataDir + "MailFail.idx";
  FJournal = std::make_unique<TMailJournal>(*FFiles, FDataDir + "MailJour.jnl");
  // Changes hold FChangeLock shared while they append, so this exclusive lock runs the undos only
  // when no change is half done.
  FJournal->OnFailure = [this] {
    std::unique_lock<std::shared_mutex> X(FChangeLock);
    FJournal->RunUndos();
  };
  FJournal->OnStall = [this](const std::string& Error) {
    DoLog(3, (IsNoSpaceError(Error) ? "The disk of the mail store is full (" : "The mail store cannot be written (") +
                 Error + "): mail delivery waits until it can be written again.");
  };
  // Delivery is woken only while the store runs, as with the other signals.
  FJournal->OnResume = [this] {
    FTroubles.Over(trJournal, "The mail store can be written again: mail delivery goes on.");
    if (FRunning) SignalNewMail();
  };
  FFileWriter = std::thread([this] { FileWriterLoop(); });
  Load();
  AutoDeleteSent();
  // Delivery is signalled only after Start sets this again.
  FRunning = false;
  if (Options.RunTicker) FTicker = std::make_unique<TMailUpdateThread>([this] { Tick(); });
}

TMemoryMailStore::~TMemoryMailStore() {
  if (FRunning) Stop();
  // The ticker ends before the last save, so no Tick runs against the store while it is taken
  // down.
  FTicker.reset();
  SaveIndexes();
  // Its writer thread may still be reporting the last changes: it ends before the lists go
  // (and before the pointer its callbacks use).
  FJournal->Close();
  FJournal.reset();
  {
    // Set under FFileLock so the writer cannot miss it between its check and its wait; join then
    // waits for the writer to end.
    std::lock_guard<std::mutex> L(FFileLock);
    FFileEnding = true;
  }
  FFileWake.notify_all();
  FFileWriter.join();
  {
    // Cleared only once every thread started by the constructor has ended.
    std::lock_guard<std::mutex> L(FAllMailsLock);
    FAllMails.clear();
  }
  for (TRecordList* List : {&FQueue, &FSent, &FFailed}) {
    std::lock_guard<std::mutex> L(List->Lock);
    List->Items.clear();
  }
}

// --- Files ---

std::string TMemoryMailStore::MailFileName(const std::string& ID) const { return FDataDir + "mail/" + ID + ".qn"; }

std::string TMemoryMailStore::LogFileName(const std::string& ID) const { return FDataDir + "log/" + ID + ".log"; }

void TMemoryMailStore::DeleteMailFiles(const std::string& ID) {
  {
    // FFileLock is held from the lookup through the wait (released only while waiting), so the
    // writer cannot start on this ID between the two.
    std::unique_lock<std::mutex> L(FFileLock);
    auto It = FFilesPending.find(ID);
    if (It != FFilesPending.end()) {
      if (It->second.State == 0) {
        FFilesPending.erase(It);  // never to be written
      } else {
        // Being written: gone once the writer is done with them.
        It->second.State = 2;
        FFileIdle.wait(L, [&] { return FFilesPending.count(ID) == 0; });  // the writer sees the 2
      }
    }
  }
  // A file that is not there fails to go: nothing to do.
  FFiles->DeleteFile(MailFileName(ID));
  FFiles->DeleteFile(LogFileName(ID));
}

// Splits on LF and drops one CR before it: "a\r\nb\n\nc" gives "a", "b", "", "c". A closing LF
// adds no empty line, and an empty string gives no lines.
void TMemoryMailStore::SplitLines(std::string_view S, std::vector<std::string>& Lines) {
  Lines.clear();
  size_t B = 0;
  while (B < S.size()) {
    size_t E = S.find('\n', B);
    size_t Next = E == std::string::npos ? S.size() : E + 1;
    if (E == std::string::npos) E = S.size();
    size_t End = E;
    if (End > B && S[End - 1] == '\r') --End;
    Lines.emplace_back(S.substr(B, End - B));
    B = Next;
  }
}

void TMemoryMailStore::NoteUnsynced(std::string FileName) {
  std::lock_guard<std::mutex> L(FUnsyncedLock);
  FUnsynced.push_back(std::move(FileName));
}

// False when the file cannot be read; Lines is then empty.
bool TMemoryMailStore::ReadLines(const std::string& FileName, std::vector<std::string>& Lines) {
  std::string S;
  Lines.clear();
  if (!FFiles->ReadFile(FileName, S)) return false;
  SplitLines(S, Lines);
  return true;
}

// --- Log, records ---

void TMemoryMailStore::DoLog(uint8_t Level, const std::string& Text) {
  // Up to 100 early lines are kept, each cut to 255 characters; later ones are dropped.
  if (!OnLog) {
    // Loading logs before the owner has set OnLog: its lines wait for it.
    std::lock_guard<std::mutex> L(FEarlyLogLock);
    if (FEarlyLog.size() < 100) FEarlyLog.emplace_back(Level, CutText(Text, 255));
    return;
  }
  // Early lines go out first, so the owner sees them in order before this one.
  FlushEarlyLog();
  OnLog(Level, CutText(Text, 255));
}

void TMemoryMailStore::FlushEarlyLog() {
  if (!OnLog) return;
  std::vector<std::pair<uint8_t, std::string>> Early;
  {
    std::lock_guard<std::mutex> L(FEarlyLogLock);
    // Swapped out so that OnLog runs without FEarlyLogLock held.
    if (FEarlyLog.empty()) return;
    Early.swap(FEarlyLog);
  }
  for (auto& [Level, Text] : Early) OnLog(Level, Text);
}

void TMemoryMailStore::SignalNewMail() {
  // Nothing is set while no delivery engine has set its event.
  if (TEvent* E = NewMailEvent.load()) E->SetEvent();
}

void TMemoryMailStore::SetRecordState(TStoreRecord& Record, TMailState State) {
  // Under FAllMailsLock because FindNext and GetMailRecord copy Rec under that lock.
  std::lock_guard<std::mutex> L(FAllMailsLock);
  Record.Rec.State = State;
}

void TMemoryMailStore::RemoveFromAll(const TStoreRecord* Record) {
  std::lock_guard<std::mutex> L(FAllMailsLock);
  auto It = std::find(FAllMails.begin(), FAllMails.end(), Record);
  if (It == FAllMails.end()) return;
  // Keeps the enumeration cursor on the same next record: with FFindIndex 3, removing index 1 or 3
  // leaves it at 2, so FindNext reads the record that was at 4.
  if (It - FAllMails.begin() <= FFindIndex) --FFindIndex;
  FAllMails.erase(It);
}

void TMemoryMailStore::RemoveFromAll(const std::vector<const TStoreRecord*>& Records) {
  if (Records.empty()) return;
  std::unordered_set<const TStoreRecord*> Gone(Records.begin(), Records.end());
  std::lock_guard<std::mutex> L(FAllMailsLock);
  int32_t Before = 0;
  size_t Out = 0;
  // Compacts in place and keeps the order, counting in Before the removed entries at or before the
  // cursor. With FFindIndex 4 and indexes 1, 4 and 6 gone, the cursor drops to 2 and FindNext
  // reads what was at 5.
  for (size_t I = 0; I < FAllMails.size(); ++I) {
    if (Gone.count(FAllMails[I])) {
      if (int32_t(I) <= FFindIndex) ++Before;
      continue;
    }
    FAllMails[Out++] = FAllMails[I];
  }
  FAllMails.resize(Out);
  FFindIndex -= Before;
}

std::unique_ptr<TStoreRecord> TMemoryMailStore::TakeByID(std::vector<std::unique_ptr<TStoreRecord>>& Items,
                                                         const std::string& ID) {
  // Takes the first record with the ID and keeps the others' order; nullptr when no record has it.
  for (auto It = Items.begin(); It != Items.end(); ++It) {
    if ((*It)->Rec.ID == ID) {
      std::unique_ptr<TStoreRecord> R = std::move(*It);
      Items.erase(It);
      return R;
    }
  }
  return nullptr;
}

// --- Operations ---

uint64_t TMemoryMailStore::Journal(std::shared_ptr<const std::string> Bytes, std::vector<std::string> NewIDs,
                                   std::function<void(bool)> Done, uint64_t RoomAfter) {
  std::function<void()> Undo;
  // Only new mails get an undo, which drops their records newest ID first; every other change is
  // kept and written again until it is on disk.
  if (!NewIDs.empty())
    Undo = [this, NewIDs = std::move(NewIDs)] {
      for (auto It = NewIDs.rbegin(); It != NewIDs.rend(); ++It) UndoNew(*It);
    };
  return FJournal->Append(std::move(Bytes), std::move(Undo), std::move(Done), RoomAfter);
}

bool TMemoryMailStore::Committed(uint64_t Seq) {
  std::string Error;
  // Success tells FTroubles that the journal went through; failure logs the journal error with its
  // reason.
  if (FJournal->Wait(Seq, Error)) {
    FTroubles.WentThrough(trJournal);
    return true;
  }
  LogJournalError(Error);
  return false;
}

bool TMemoryMailStore::OnDisk(uint64_t Seq) {
  std::string Ignored;  // a stalled journal has said so once already
  return FJournal->Wait(Seq, Ignored);
}

bool TMemoryMailStore::WaitForDisk() {
  std::string Error;
  const bool Ok = FJournal->WaitAll(Error);
  // Then waits until the file writer has no job queued or running; the answer is the journal's
  // alone.
  std::unique_lock<std::mutex> L(FFileLock);
  FFileIdle.wait(L, [this] { return FFileJobs.empty() && !FFileBusy; });
  return Ok;
}

void TMemoryMailStore::LogJournalError(const std::string& Error) {
  FTroubles.Failed(trJournal, std::string(EVexaMailJournalWriteError().what()) + " " + Error);
}

// A new mail whose record could not be written goes again. Runs with FChangeLock held
// exclusively: no other change is under way.
void TMemoryMailStore::UndoNew(const std::string& ID) {
  std::unique_ptr<TStoreRecord> R;
  {
    std::lock_guard<std::mutex> L(FQueue.Lock);
    R = TakeByID(FQueue.Items, ID);
    // A mail that is no longer in the queue leaves nothing to take back.
    if (!R) return;
    FQueueChanged = true;
    PostNotice(naRemoved, *R, R->Rec.State);
  }
  RemoveFromAll(R.get());
  ForgetFiles({ID});
}

bool TMemoryMailStore::AddMail(TMailData& Mail) {
  // StoreMail throws when the mail cannot be stored; the answer is false either way.
  StoreMail(Mail);
  return false;
}

TMemoryMailStore::TNewMail TMemoryMailStore::PrepareMail(TMailData& Mail) {
  TNewMail New;
  // A mail in state msNone stores nothing: StoreMail then returns 0 without touching the journal.
  if (Mail.State == msNone) return New;
  Mail.State = msWaiting;
  New.Kind = Mail.Kind;
  New.Mail = &Mail;
  // Each non-blank recipient gets its own ID, and Mail.ID keeps the last. Recipients "a", " ", "b"
  // with FNextID at 7 give IDs 7 and 8, records of recipients 0 and 2, and Mail.ID "8".
  for (size_t I = 0; I < Mail.Recipients.size(); ++I) {
    if (IsBlank(Mail.Recipients[I])) continue;
    Mail.ID = std::to_string(FNextID.fetch_add(1));
    New.IDs.push_back(Mail.ID);
    auto R = std::make_unique<TStoreRecord>();
    Mail.SaveToRecord(int32_t(I), R->Rec);
    New.Recipients.push_back(R->Rec.Recipient.str());
    New.Records.push_back(std::move(R));
  }
  return New;
}

void TMemoryMailStore::EncodeNew(TNewMail& New) {
  if (New.Records.empty()) return;
  std::vector<const TMailRecord*> Recs;
  for (auto& R : New.Records) Recs.push_back(&R->Rec);
  // One record holds every recipient's record, with the message and the log written once.
  New.Encoded = FJournal->EncodeNew(Recs, New.Mail->Data, New.Mail->Log);
}

void TMemoryMailStore::PointTexts(TNewMail& New) {
  if (New.Records.empty()) return;
  // The texts are views into the encoded bytes, which Owner keeps alive for the file writer.
  auto T = std::make_shared<TFileTexts>();
  const std::string_view B = *New.Encoded.Bytes;
  T->Owner = New.Encoded.Bytes;
  T->Data = B.substr(New.Encoded.DataOffset, New.Encoded.DataSize);
  T->Log = B.substr(New.Encoded.LogOffset, New.Encoded.LogSize);
  New.Texts = std::move(T);
  // Before its change is appended: the change's Done may run before InsertNew does.
  std::lock_guard<std::mutex> F(FFileLock);
  for (auto& ID : New.IDs) FFilesPending.emplace(ID, TPendingFiles{0, New.Texts});
}

void TMemoryMailStore::InsertNew(TNewMail& New, uint64_t Seq) {
  // Runs with FQueue.Lock held by StoreMail; each record takes Seq, the journal number of the
  // mail's change.
  if (New.Records.empty()) return;
  {
    std::lock_guard<std::mutex> A(FAllMailsLock);
    for (auto& R : New.Records) FAllMails.push_back(R.get());
  }
  FQueueChanged = true;
  for (auto& R : New.Records) {
    R->Seq = Seq;
    PostNotice(naAdded, *R, msWaiting);
    FQueue.Items.push_back(std::move(R));
  }
  New.Records.clear();
}

void TMemoryMailStore::QueueFiles(TFileJob Job) {
  if (Job.IDs.empty()) return;
  {
    std::lock_guard<std::mutex> L(FFileLock);
    FFileJobs.push_back(std::move(Job));
  }
  // Notified after the lock is released, so the woken writer does not block on it.
  FFileWake.notify_one();
}

void TMemoryMailStore::AnnounceNew(const TNewMail& New) {
  // One log line per recipient, with a different text for a notice.
  for (auto& To : New.Recipients) DoLog(2, New.Kind == mkNotice ? LangFmt(80, To) : LangFmt(22, To));
  if (FRunning) SignalNewMail();
}

int TMemoryMailStore::StoreMail(TMailData& Mail) {
  // Refused before any ID is taken.
  if (ChangesRefused()) throw EVexaMailJournalWriteError();
  TNewMail New = PrepareMail(Mail);
  if (New.Records.empty()) return 0;
  uint64_t Seq;
  {
    // Encoding and appending under the shared lock keeps the journal from starting again between
    // them. Inserting under FQueue.Lock together with the append keeps queue additions in journal
    // order.
    std::shared_lock<std::shared_mutex> C(FChangeLock);
    EncodeNew(New);
    PointTexts(New);
    std::lock_guard<std::mutex> L(FQueue.Lock);
    // The files are written from the journal's copy once it is on disk: the mail client's
    // answer waits for the sync alone. It goes in only with room for the filings of every
    // mail to deliver, its own included.
    const uint64_t Room = FilingRoom * (FQueue.Items.size() + uint64_t(FRetrying.load()) + New.Records.size());
    // With 5 mails queued, 2 failed ones still retrying and 3 new records, the room asked for is
    // 10 times FilingRoom. Only a successful write queues the files.
    Seq = Journal(
        New.Encoded.Bytes, New.IDs,
        [this, Job = TFileJob{New.IDs, New.Texts}](bool Ok) {
          if (Ok) QueueFiles(Job);
        },
        Room);
    InsertNew(New, Seq);
  }
  // Waited on outside the locks so that other changes can share the sync. A failed mail has been
  // undone by then, and a full disk gets its own exception so that the client may retry.
  if (!Committed(Seq)) {
    if (IsNoSpaceError(FJournal->LastError())) throw EVexaMailStoreFull();
    throw EVexaMailJournalWriteError();
  }
  AnnounceNew(New);
  return int(New.Recipients.size());
}

bool TMemoryMailStore::ChangeMailState(const std::string& ID, TMailState OldState, TMailState NewState) {
  if (ChangesRefused()) return false;
  uint64_t Seq;
  // A sent or failed mail is sent again: it moves to the queue as msRequeued and stops counting as
  // retrying.
  if ((OldState == msSent || OldState == msFailed) && NewState == msWaiting) {
    const TListKind FromKind = OldState == msSent ? lkSent : lkFailed;
    TRecordList& From = ListOf(FromKind);
    {
      std::shared_lock<std::shared_mutex> C(FChangeLock);
      std::unique_ptr<TStoreRecord> R;
      {
        // The source list's lock is released before the queue's is taken, so the two are never
        // held together here.
        std::lock_guard<std::mutex> L(From.Lock);
        R = TakeByID(From.Items, ID);
        if (!R) return false;
        ChangedFlagOf(FromKind) = true;
        PostNotice(naRemoved, *R, OldState);
      }
      SetRecordState(*R, msRequeued);
      if (R->RetryCountdown >= 0) --FRetrying;
      R->RetryCountdown = -1;
      std::lock_guard<std::mutex> L(FQueue.Lock);
      // No undo, so the requeue is kept and written again until it is on disk; its Done wakes
      // delivery.
      Seq = Journal(FJournal->Encode(joPut, lkQueue, R->Rec), [this](bool) {
        if (FRunning) SignalNewMail();
      });
      R->Seq = Seq;
      FQueueChanged = true;
      PostNotice(naAdded, *R, msRequeued);
      FQueue.Items.push_back(std::move(R));
    }
    // Waits for the sync, but returns false whatever the journal answers.
    OnDisk(Seq);
    return false;
  }
  // Only hold (from waiting or sending) and release change a queued mail's state; any other pair
  // changes nothing.
  bool Hold = (OldState == msWaiting || OldState == msSending) && NewState == msHeld;
  bool Release = OldState == msHeld && NewState == msWaiting;
  if (!Hold && !Release) return false;
  {
    std::shared_lock<std::shared_mutex> C(FChangeLock);
    std::lock_guard<std::mutex> L(FQueue.Lock);
    auto It = std::find_if(FQueue.Items.begin(), FQueue.Items.end(), [&](auto& R) { return R->Rec.ID == ID; });
    if (It == FQueue.Items.end()) return false;
    TStoreRecord& R = **It;
    SetRecordState(R, NewState);
    Seq = Journal(FJournal->Encode(joPut, lkQueue, R.Rec), [this, Release](bool) {
      if (Release && FRunning) SignalNewMail();
    });
    R.Seq = Seq;
    FQueueChanged = true;
    PostNotice(naChanged, R, NewState);
  }
  OnDisk(Seq);
  return false;
}

bool TMemoryMailStore::DeleteMail(const std::string& ID) {
  for (TListKind K : {lkQueue, lkSent, lkFailed}) {
    bool Found = false;
    // Stops at the first record with the ID, looking in the queue, then sent, then failed. While
    // changes are refused nothing is found, and the answer is false.
    DeleteWhere(K, [&](const TStoreRecord& R) {
      if (Found || R.Rec.ID != ID) return false;
      return Found = true;
    });
    if (Found) return true;
  }
  return false;
}

void TMemoryMailStore::DeleteWhere(TListKind Kind, const std::function<bool(const TStoreRecord&)>& Pick,
                                   bool FromLast) {
  if (ChangesRefused()) return;
  TRecordList& List = ListOf(Kind);
  std::vector<std::unique_ptr<TStoreRecord>> Gone;
  uint64_t Seq;
  {
    std::shared_lock<std::shared_mutex> C(FChangeLock);
    std::lock_guard<std::mutex> L(List.Lock);
    std::vector<const TStoreRecord*> Ptrs;
    size_t Keep = 0;
    // Compacts the list in order; a picked failed mail that still counts as retrying leaves
    // FRetrying.
    for (size_t I = 0; I < List.Items.size(); ++I) {
      if (!Pick(*List.Items[I])) {
        if (Keep != I) List.Items[Keep] = std::move(List.Items[I]);
        ++Keep;
        continue;
      }
      Ptrs.push_back(List.Items[I].get());
      if (Kind == lkFailed && List.Items[I]->RetryCountdown >= 0) --FRetrying;
      Gone.push_back(std::move(List.Items[I]));
    }
    List.Items.resize(Keep);
    if (Gone.empty()) return;
    // FromLast reverses the order of the notices and of the deletion records.
    if (FromLast) std::reverse(Gone.begin(), Gone.end());
    ChangedFlagOf(Kind) = true;
    RemoveFromAll(Ptrs);
    std::string Bytes;
    std::vector<std::string> IDs;
    for (auto& G : Gone) {
      PostNotice(naRemoved, *G, G->Rec.State);
      Bytes += FJournal->Encode(joDelete, uint8_t(Kind), G->Rec);
      IDs.push_back(G->Rec.ID.str());
    }
    // The files go only once the deletion is on disk (a full disk keeps them until then).
    Seq = Journal(std::move(Bytes), [this, IDs](bool) {
      for (auto& ID : IDs) DeleteMailFiles(ID);
    });
  }
  // Gone on return when the disk took it (whoever wrote it may still be running the above).
  if (OnDisk(Seq))
    for (auto& G : Gone) DeleteMailFiles(G->Rec.ID.str());
}

void TMemoryMailStore::DeleteMails(TMailStateSet States) {
  for (TListKind K : {lkQueue, lkSent, lkFailed}) {
    // Each list answers to one state: the whole queue goes when msWaiting is asked for, held and
    // sending mails included.
    TMailState S = K == lkQueue ? msWaiting : K == lkSent ? msSent : msFailed;
    if (States.Contains(S)) DeleteWhere(K, [](const TStoreRecord&) { return true; });
  }
}

void TMemoryMailStore::Start() {
  // Lines logged before OnLog was set go out first.
  FlushEarlyLog();
  FRunning = true;
}

void TMemoryMailStore::Stop() {
  // Cleared first so that no Done callback wakes delivery while sending mails are reset and the
  // indexes saved.
  FRunning = false;
  ResetSending();
  SaveIndexes();
}

void TMemoryMailStore::ResetSending() {
  {
    std::lock_guard<std::mutex> L(FQueue.Lock);
    // Only the in-memory state goes back to msWaiting; no journal record is written for it.
    for (auto& R : FQueue.Items) {
      if (R->Rec.State != msSending) continue;
      SetRecordState(*R, msWaiting);
      PostNotice(naChanged, *R, msWaiting);
    }
  }
  std::lock_guard<std::mutex> L(FActiveHostsLock);
  FActiveHosts.clear();
}

// Kinds are not looked at. The whole queue counts once if any of its three states is asked for,
// and the sent and failed lists count whole.
int32_t TMemoryMailStore::GetMailCount(TMailKindSet, TMailStateSet States) {
  int32_t N = 0;
  if (States.Contains(msWaiting) || States.Contains(msSending) || States.Contains(msHeld)) {
    std::lock_guard<std::mutex> L(FQueue.Lock);
    N += int32_t(FQueue.Items.size());
  }
  if (States.Contains(msSent)) {
    std::lock_guard<std::mutex> L(FSent.Lock);
    N += int32_t(FSent.Items.size());
  }
  if (States.Contains(msFailed)) {
    std::lock_guard<std::mutex> L(FFailed.Lock);
    N += int32_t(FFailed.Items.size());
  }
  return N;
}

bool TMemoryMailStore::FindFirst(TMailKindSet Kinds, TMailStateSet States, TMailRecord& Rec) {
  {
    std::lock_guard<std::mutex> L(FAllMailsLock);
    FFindKinds = Kinds;
    FFindStates = States;
    // The cursor starts before the first record; FindNext advances it, and removals keep it in
    // step.
    FFindIndex = -1;
  }
  return FindNext(Rec);
}

bool TMemoryMailStore::FindNext(TMailRecord& Rec) {
  std::lock_guard<std::mutex> L(FAllMailsLock);
  while (FFindIndex + 1 < int32_t(FAllMails.size())) {
    ++FFindIndex;
    const TMailRecord& R = FAllMails[size_t(FFindIndex)]->Rec;
    if (FFindKinds.Contains(R.Kind) && FFindStates.Contains(R.State)) {
      // A copy taken under the lock, so it stays valid after the record changes or goes.
      Rec = R;
      return true;
    }
  }
  return false;
}

void TMemoryMailStore::GetMailRecord(const std::string& ID, TMailRecord& Rec) {
  {
    std::lock_guard<std::mutex> L(FAllMailsLock);
    for (TStoreRecord* R : FAllMails) {
      if (R->Rec.ID == ID) {
        Rec = R->Rec;
        return;
      }
    }
  }
  throw EVexaMailNotFind();
}

std::unique_ptr<TMailData> TMemoryMailStore::LoadMailData(const std::string& ID) {
  auto Mail = std::make_unique<TMailData>();
  {
    std::lock_guard<std::mutex> L(FAllMailsLock);
    // The record is copied under FAllMailsLock, and the texts are read only after it is released.
    auto It = std::find_if(FAllMails.begin(), FAllMails.end(), [&](TStoreRecord* R) { return R->Rec.ID == ID; });
    if (It == FAllMails.end()) return nullptr;
    Mail->LoadFromRecord((*It)->Rec);
  }
  ReadTexts(ID, *Mail);
  return Mail;
}

void TMemoryMailStore::FreeMailData(std::unique_ptr<TMailData> Mail) { Mail.reset(); }
