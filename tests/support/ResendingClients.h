#pragma once
// Mail clients that send one numbered mail after another to a server that is stopped or
// killed and started again: a client whose connection goes away connects again and sends
// the mail it was on once more, as every mail client does when its end of data got no
// reply. The ledger says which mails were answered "250 OK" and which had an end of data
// go unanswered; ReadStoredTokens says what the store kept.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnv.h"

// Each mail's subject carries its token, "<client>-<number>".
extern const std::string TokenHeader;
// The token of a message, or "".
std::string TokenOf(const std::vector<std::string>& Lines);

struct TResendLedger {
  std::mutex Lock;
  std::condition_variable AckedMore;   // with Lock, whenever Acked grows
  std::set<std::string> Acked;         // answered "250 OK"
  std::set<std::string> Unanswered;    // an end of data of theirs got no reply
  std::atomic<int> Attempts{0};
  std::atomic<int> Refused{0};         // answered, but not "250 OK"
};

class TResendingClients {
public:
  // Clients clients to Port, each sending Count mails (to "r<number>@dest.test") with Body
  // as their text, until Abort is set or GiveUp has come.
  TResendingClients(int Port, int Clients, int Count, std::string Body, TResendLedger& Ledger,
                    std::chrono::steady_clock::time_point GiveUp);
  ~TResendingClients();  // sets Abort, Join
  TResendingClients(const TResendingClients&) = delete;
  TResendingClients& operator=(const TResendingClients&) = delete;

  std::atomic<bool> Abort{false};
  void Join();

private:
  void Run(int Client);

  const int FPort, FCount;
  const std::string FBody;
  TResendLedger& FLedger;
  const std::chrono::steady_clock::time_point FGiveUp;
  std::vector<std::thread> FThreads;
};

// Every received mail and notice in the data folder of Env, read the way the program reads
// it at start-up: token -> how many records of each kind, and the tokens in the sent list.
struct TStoredTokens {
  std::map<std::string, int> Received, Notices;
  std::set<std::string> Sent;
};
TStoredTokens ReadStoredTokens(const TTestEnv& Env);
