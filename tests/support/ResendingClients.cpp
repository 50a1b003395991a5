/*
 * Runs one thread per client; each sends numbered mails over SMTP and reconnects to resend the
 * same mail after any failure. A shared ledger records which tokens were acknowledged. It also
 * records which had an end of data that went unanswered, so the store could hold them twice.
 * ReadStoredTokens loads the data folder into a fresh store to count each token's records.
 */
#include "support/ResendingClients.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "engine/settings/VexaBase.h"
#include "engine/store/MemMailStore.h"
#include "support/LineClient.h"

const std::string TokenHeader = "Subject: mail ";

// Returns the rest of the first line that starts with TokenHeader, or "" when none does.
std::string TokenOf(const std::vector<std::string>& Lines) {
  for (const auto& L : Lines)
    if (L.compare(0, TokenHeader.size(), TokenHeader) == 0) return L.substr(TokenHeader.size());
  return std::string();
}

TResendingClients::TResendingClients(int Port, int Clients, int Count, std::string Body, TResendLedger& Ledger,
                                     std::chrono::steady_clock::time_point GiveUp)
    : FPort(Port), FCount(Count), FBody(std::move(Body)), FLedger(Ledger), FGiveUp(GiveUp) {
  // FThreads is the last member, so every field is set before a thread runs.
  for (int C = 0; C < Clients; ++C) FThreads.emplace_back([this, C] { Run(C); });
}

TResendingClients::~TResendingClients() {
  // Run checks Abort only between attempts, so Join may wait for a pending read.
  Abort = true;
  Join();
}

void TResendingClients::Join() {
  for (auto& T : FThreads)
    if (T.joinable()) T.join();
}

void TResendingClients::Run(int Client) {
  std::unique_ptr<TLineClient> C;
  bool Resent = false;  // the mail's "." went out before and got no reply
  // M advances only on "250 OK"; a failure retries the same mail.
  for (int M = 0; M < FCount && !Abort && std::chrono::steady_clock::now() < FGiveUp;) {
    // Client 2, mail 7 gives "2-7".
    const std::string Token = std::to_string(Client) + "-" + std::to_string(M);
    try {
      if (!C) {
        C = std::make_unique<TLineClient>(FPort);
        if (C->Read().compare(0, 3, "220") != 0) throw std::runtime_error("no greeting");
      }
      // Counts every try, resends included.
      ++FLedger.Attempts;
      if (C->Cmd("MAIL FROM:<c" + std::to_string(Client) + "@origin.test>").compare(0, 3, "250") != 0 ||
          C->Cmd("RCPT TO:<r" + std::to_string(M) + "@dest.test>").compare(0, 3, "250") != 0 ||
          C->Cmd("DATA").compare(0, 3, "354") != 0)
        throw std::runtime_error("refused");
      C->Send(TokenHeader + Token);
      C->Send("");
      C->Send(FBody);
      C->Send(".");
      {
        // Until the reply comes the server may or may not have the mail.
        std::lock_guard<std::mutex> G(FLedger.Lock);
        // Recorded before the reply is read, so a connection lost here leaves the token marked.
        FLedger.Unanswered.insert(Token);
      }
      const std::string Reply = C->Read();
      if (Reply == "<closed>") throw std::runtime_error("no reply");
      {
        std::lock_guard<std::mutex> G(FLedger.Lock);
        // Once a resend followed an unanswered end of data, the token stays in Unanswered even
        // after a reply, since the store may hold two copies.
        if (!Resent) FLedger.Unanswered.erase(Token);
        if (Reply == "250 OK") {
          FLedger.Acked.insert(Token);
          FLedger.AckedMore.notify_all();
        }
      }
      // A reply other than "250 OK" is counted and then retried like a lost connection.
      if (Reply != "250 OK") {
        ++FLedger.Refused;
        throw std::runtime_error("not accepted");
      }
      Resent = false;
      ++M;
    } catch (const std::exception&) {
      // The server went away (or is not up yet): send this mail again on a new connection.
      {
        std::lock_guard<std::mutex> G(FLedger.Lock);
        // The token is still present only when its "." got no reply, now or on an earlier try.
        Resent = FLedger.Unanswered.count(Token) != 0;
      }
      C.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (C) {
    try {
      // QUIT is best effort; a failure is ignored.
      C->Cmd("QUIT");
    } catch (const std::exception&) {
    }
  }
}

TStoredTokens ReadStoredTokens(const TTestEnv& Env) {
  // Set before the store is built, so it reads Env's data folder.
  DataDir = Env.DataHome() + "quillon/data/";
  TStoredTokens S;
  TMemoryMailStoreOptions O;
  O.RunTicker = false;
  TMemoryMailStore Store(O);
  TMailRecord R;
  for (bool Ok = Store.FindFirst({0, 1, 2, 3}, TMailStateSet::FromBits(0xFF), R); Ok; Ok = Store.FindNext(R)) {
    auto Mail = Store.LoadMailData(R.ID.str());
    if (!Mail) continue;
    const std::string T = TokenOf(Mail->Data);
    // Each record of a token counts once, so a mail stored twice counts 2; mails without the
    // header count under "".
    ++(R.Kind == mkNotice ? S.Notices : S.Received)[T];
    if (R.State == msSent && R.Kind != mkNotice) S.Sent.insert(T);
  }
  return S;
}
