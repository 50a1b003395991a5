/*
 * Connects the SMTP server to the mail store and the settings. Start copies the settings into
 * members (slots, IP rules, blocked extensions, sender lists, bindings) and then activates Server.
 * Its connection threads call back into ClientConnect, CheckLogin, CheckFrom, MailReceived and
 * ClientDisconnect, which read those copies and share the slot list under SlotsLock. Stop
 * deactivates first, so no callback runs while the copies are cleared.
 */
#include "engine/receiver/MailReceiver.h"

#include <algorithm>

#include "engine/net/LocalHost.h"
#include "engine/net/SocketErrors.h"
#include "engine/receiver/MailFilter.h"
#include "engine/settings/LangDefs.h"
#include "engine/settings/LangFormat.h"
#include "engine/settings/ListFormats.h"
#include "engine/settings/VexaBase.h"
#include "engine/store/MailStore.h"
#include "engine/store/MailText.h"
#include "platform/IniFile.h"

namespace {
// Refusals before the greeting; program texts, not language entries.
const char* const SLocalUserOnly = "Local user only.";
const char* const SIPBlocked = "Your IP address is blocked by this server.";
const char* const STooManyConnections = "Too many connection. Try again later.";
// Logged by Start when login is required but no user name is set; CheckLogin then refuses every
// login.
const char* const SNoLoginUser = "SMTP login is required, but no user name is set: no mail client can log in.";

// A listening port as the settings may give it; 0 is only for the bindings, where it lets
// the system choose.
bool UsablePort(int Port, bool AllowAny) { return Port <= 65535 && (Port >= 1 || (AllowAny && Port == 0)); }

// Code 500 for a client that is never let in, 421 for one that may try again later.
void Refuse(TzqSMTPServerThread& Thread, int Code, const char* Text) {
  try {
    Thread.Connection.WriteLn(std::to_string(Code) + " " + Text);
  } catch (const ESocketError&) {
    // The client is gone already.
  }
  // Shutting the connection ends the server's dialogue loop for this client, and ClientDisconnect
  // then finds no slot to give back.
  Thread.Connection.Disconnect();
}

std::vector<TMailReceiver::TIPRule> BuildIPRules(const std::string& S) {
  std::vector<TMailReceiver::TIPRule> R;
  for (const auto& Entry : CutListSetting(S)) {
    const auto F = SplitFields(Entry, 2);
    const std::string Addr = F.size() > 1 ? Trim(F[0]) : F[0];
    const std::string Mask = F.size() > 1 ? Trim(F[1]) : std::string("255.255.255.255");
    if (IsValidIP(Addr) && IsValidIP(Mask)) R.push_back({IPToInt(Addr), IPToInt(Mask)});
  }
  return R;
}

// A whole decimal number with an optional sign, as the settings write ports.
bool ReadInt(const std::string& S, int& V) {
  // At most nine digits may follow the sign, so N cannot overflow an int. "+25" gives 25, while
  // "", "-" or "25a" give false and leave V untouched.
  size_t P = 0;
  bool Neg = false;
  if (P < S.size() && (S[P] == '-' || S[P] == '+')) Neg = S[P++] == '-';
  if (P >= S.size() || S.size() - P > 9) return false;
  long N = 0;
  for (; P < S.size(); ++P) {
    if (S[P] < '0' || S[P] > '9') return false;
    N = N * 10 + (S[P] - '0');
  }
  V = static_cast<int>(Neg ? -N : N);
  return true;
}

bool InList(const std::string& Text, const std::vector<std::string>& List) {
  return std::any_of(List.begin(), List.end(), [&](const std::string& E) { return SameText(E, Text); });
}
}  // namespace

// Routes the server's events to this receiver's methods. The casts hold as long as Server's
// connection objects are TzqSMTPServerThread.
TMailReceiver::TMailReceiver(TMailStore* Store) : Store(Store) {
  Server.OnConnect = [this](TPeerThread& T) { ClientConnect(static_cast<TzqSMTPServerThread&>(T)); };
  Server.OnDisconnect = [this](TPeerThread& T) { ClientDisconnect(static_cast<TzqSMTPServerThread&>(T)); };
  Server.OnMailReceived = [this](TzqSMTPServerThread& T, const std::string& From, const std::vector<std::string>& Rcpt,
                                 std::vector<std::string>& Data) { MailReceived(T, From, Rcpt, Data); };
  Server.OnAuth = [this](const std::string& U, const std::string& P) { return CheckLogin(U, P); };
  Server.OnCheckFrom = [this](const std::string& A) { return CheckFrom(A); };
}

// Deactivating joins every connection thread before the members are destroyed, so no callback
// reaches a half-destroyed receiver.
TMailReceiver::~TMailReceiver() { Server.SetActive(false); }

void TMailReceiver::DoLog(uint8_t Level, const std::string& Text) {
  if (OnLog) OnLog(Level, CutText(Text, 255));
}

void TMailReceiver::Start() {
  if (Server.Active()) return;
  {
    std::lock_guard<std::mutex> Lock(SlotsLock);
    // Slots are numbered from 1, and a client holds one for its whole connection.
    // SMTPMaxConnections therefore caps concurrent clients; with 0 or less, every client gets the
    // 421 refusal.
    Slots.clear();
    const int N = SMTPMaxConnections;
    for (int I = 1; I <= N; ++I) {
      auto S = std::make_unique<TClientData>();
      S->Number = I;
      Slots.push_back(std::move(S));
    }
  }

  IPUseGranted = SMTPIPUseGranted;
  IPGrantRules.clear();
  IPDenyRules.clear();
  // Only the list for the active mode is built; the other stays empty and IPAllowed never reads
  // it.
  if (IPUseGranted)
    IPGrantRules = BuildIPRules(SMTPIPGrantList.get());
  else
    IPDenyRules = BuildIPRules(SMTPIPDenyList.get());

  BlockedExts.clear();
  UseAttachmentFilter = ::UseAttachmentFilter;
  if (UseAttachmentFilter)
    for (const auto& Entry : CutListSetting(AttachmentFilters.get())) {
      const size_t Colon = Entry.find(':');
      // An entry counts only when it starts with '1' and has a colon, and the text after the first
      // colon is the blocked extension: "1:exe" blocks exe, "0:exe" is skipped. A found colon also
      // proves the entry is not empty, so Entry[0] is in range.
      if (Colon != std::string::npos && Entry[0] == '1') BlockedExts.push_back(Entry.substr(Colon + 1));
    }

  FromCheck = AuthByFromAddr;
  FromUseGranted = AuthFromUseGranted;
  FromGrantList.clear();
  FromDenyList.clear();
  if (FromUseGranted)
    FromGrantList = CutListSetting(AuthFromGrantList.get());
  else
    FromDenyList = CutListSetting(AuthFromDenyList.get());

  Server.RequireAuth = SMTPAUthLogin.load();
  Server.MaxRecipients = SMTPRcptLimit ? SMTPMaxRcptNumber.load() : DefaultMaxRcptNumber.load();

  Server.Bindings.clear();
  if (SMTPMultiIPBind) {
    const std::vector<std::string> Local = GetLocalIPv4Addresses();
    for (const auto& Entry : CutListSetting(SMTPMultiIPBinds.get())) {
      const size_t Colon = Entry.find(':');
      if (Colon == std::string::npos) continue;
      const std::string Addr = Entry.substr(0, Colon);
      int Port;
      if (!ReadInt(Entry.substr(Colon + 1), Port) || !UsablePort(Port, true)) continue;
      if (Addr != "127.0.0.1" && std::find(Local.begin(), Local.end(), Addr) == Local.end()) continue;
      Server.Bindings.push_back({Addr, Port});
    }
  } else {
    // Without multi-binding, the single port must be 1 to 65535; port 0, accepted in bindings, is
    // refused here.
    if (!UsablePort(SMTPPort, false))
      throw ECouldNotBindSocket("Could not bind socket. Port " + std::to_string(SMTPPort.load()) +
                                " is outside 1 to 65535.");
    Server.DefaultPort = SMTPPort;
  }

  // Active before the first client can connect, so that no early MAIL finds the sender
  // check still closed; a failed activation clears it again.
  Active = true;
  try {
    Server.SetActive(true);
  } catch (const ESocketBindError& E) {
    Active = false;
    throw ECouldNotBindSocket(E.what());
  } catch (...) {
    Active = false;
    throw std::runtime_error("Unknown Error");
  }
  DoLog(0, LangFmt(27, SMTPPort.load()));
  DoLog(0, LangStrings[28] + GetLocalHostName());
  if (Server.RequireAuth && SMTPLoginUsername.get().empty()) DoLog(3, SNoLoginUser);
}

void TMailReceiver::Stop() {
  // Every connection thread has ended (and given back its slot) when this returns.
  Server.SetActive(false);
  // These are cleared only after SetActive(false) has joined every connection thread, so no
  // callback reads them while they change. For the same reason, no thread still points at a slot
  // when Slots is cleared.
  IPGrantRules.clear();
  IPDenyRules.clear();
  BlockedExts.clear();
  FromGrantList.clear();
  FromDenyList.clear();
  {
    std::lock_guard<std::mutex> Lock(SlotsLock);
    Slots.clear();
  }
  DoLog(0, LangStrings[30]);
  Active = false;
}

bool TMailReceiver::IPAllowed(const std::string& Address) const {
  const uint32_t A = IPToInt(Address);
  auto Matches = [A](const TIPRule& R) { return (R.Addr & R.Mask) == (A & R.Mask); };
  if (IPUseGranted) return std::any_of(IPGrantRules.begin(), IPGrantRules.end(), Matches);
  return std::none_of(IPDenyRules.begin(), IPDenyRules.end(), Matches);
}

void TMailReceiver::ClientConnect(TzqSMTPServerThread& Thread) {
  const std::string Peer = Thread.Connection.PeerIP();
  const bool Local = LocalClient(Peer, Thread.Connection.LocalIP());
  // Local clients skip the IP rules; with LocalUserOnly, every other client is refused outright.
  if (LocalUserOnly && !Local) return Refuse(Thread, 500, SLocalUserOnly);
  if (!LocalUserOnly && !Local && !IPAllowed(Peer)) return Refuse(Thread, 500, SIPBlocked);
  {
    std::lock_guard<std::mutex> Lock(SlotsLock);
    // The first free slot is taken under SlotsLock because several connection threads may arrive
    // at once.
    auto It = std::find_if(Slots.begin(), Slots.end(), [](const auto& S) { return S->Free; });
    if (It != Slots.end()) {
      TClientData& S = **It;
      S.Free = false;
      S.PeerIP = Peer;
      S.Thread = &Thread;
      Thread.Slot = &S;
    }
  }
  // Without a free slot, Thread.Slot stays unset, so ClientDisconnect later returns at once.
  if (!Thread.Slot) return Refuse(Thread, 421, STooManyConnections);
  DoLog(1, LangFmt(25, Peer));
}

void TMailReceiver::ClientDisconnect(TzqSMTPServerThread& Thread) {
  // Refused clients never got a slot and have nothing to give back.
  if (!Thread.Slot) return;
  std::string Peer;
  {
    std::lock_guard<std::mutex> Lock(SlotsLock);
    TClientData& S = *Thread.Slot;
    Peer = S.PeerIP;
    S.PeerIP.clear();
    S.Thread = nullptr;
    S.Free = true;
  }
  Thread.Slot = nullptr;
  DoLog(1, LangFmt(26, Peer));
}

bool TMailReceiver::CheckFrom(const std::string& Address) {
  // Before Start and after Stop, every sender is refused.
  if (!Active) return false;
  const size_t At = Address.find('@');
  const std::string Domain = At == std::string::npos ? std::string() : Address.substr(At + 1);
  if (!FromCheck) return true;
  const std::string A = LowerCase(Trim(Address)), D = LowerCase(Trim(Domain));
  if (FromUseGranted) return InList(A, FromGrantList) || InList(D, FromGrantList);
  return !(InList(A, FromDenyList) || InList(D, FromDenyList));
}

bool TMailReceiver::CheckLogin(const std::string& User, const std::string& Password) {
  // With login not required, any name and password pass.
  if (!SMTPAUthLogin) return true;
  // No user name (never set, or stored unscrambled and so unreadable) lets nobody in.
  const std::string Name = SMTPLoginUsername.get();
  // Both name and password must match exactly, case included.
  return !Name.empty() && User == Name && Password == SMTPLoginPassword.get();
}

void TMailReceiver::MailReceived(TzqSMTPServerThread&, const std::string& MailFrom,
                                 const std::vector<std::string>& Recipients, std::vector<std::string>& Data) {
  // Once the waiting mails exceed MaxStoredMails, raising here keeps this mail out of the store.
  if (Store->GetMailCount(TMailKindSet{0, 1, 2, 3}, TMailStateSet{msWaiting}) > MaxStoredMails)
    throw EVexaTooCannotSaveMail("Too many mails received!");
  if (UseAttachmentFilter && !CheckAttachments(Data, BlockedExts)) throw EVexaAttachmentFilter("Illegal attachment");

  auto Mail = std::make_unique<TMailData>();
  // An empty envelope sender is replaced by the address found in the message's own headers.
  Mail->MailFrom = Trim(MailFrom).empty() ? GetFromAddress(Data) : MailFrom;
  Mail->Recipients = Recipients;
  // The caller's Data is left moved-from.
  Mail->Data = std::move(Data);  // one copy of a message in memory, not two
  const std::string Subject = GetSubjectHeader(Mail->Data);
  // A subject that fails to decode is stored as raw header text; either way it is cut to 80
  // characters.
  try {
    Mail->Subject = CutText(DecodeHeader(Subject), 80);
  } catch (...) {
    Mail->Subject = CutText(Subject, 80);
  }
  int64_t Size = 0;
  // Each line counts two more bytes for its line ending, so lines "a" and "bc" give 3 + 4 = 7. The
  // sum is kept in 64 bits, then capped at INT32_MAX to fit Size.
  for (const auto& L : Mail->Data) Size += static_cast<int64_t>(L.size()) + 2;
  Mail->Size = static_cast<int32_t>(std::min<int64_t>(Size, INT32_MAX));
  Mail->ReceiveTime = Now();
  Mail->SentTime = 0;
  Mail->Kind = mkReceived;
  Mail->State = msWaiting;
  Mail->FailedAttempts = 0;
  // Filed as a received mail waiting for delivery, with no failed attempts and no sent time.
  Store->AddMail(*Mail);
}
