// quillon-relay stopped with SIGTERM again and again while mail clients send 10 KB mails
// without a pause: every mail it keeps was answered 250, so no client, seeing its end of
// data go unanswered, sends a kept mail again (its recipient would get it twice), and every
// mail answered 250 is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/LoopbackSockets.h"
#include "support/RelayHarness.h"
#include "support/ResendingClients.h"
#include "support/TestEnv.h"

TEST(StopWhileClientsSend, EveryKeptMailWasAnsweredAndEveryAnsweredMailKept) {
  TTestEnv Env;
  const int Port = FreeLoopbackPort();
  // No route at all: a mail fails at once and stays in the failed list, and no DNS server is
  // asked (the address given is never used).
  WriteHarnessRegistry(Env, Port, "127.0.0.1",
                       RegistryDword("SMTPMaxConnections", 20) + RegistryDword("RelayToSMTP", 1) +
                           RegistryDword("DisableDirectDelivery", 1) + "\"RelaySMTPList\"=\"\"\r\n");
  constexpr int Clients = 8, Rounds = 8;
  std::string Body;
  for (int L = 0; L < 100; ++L) Body += (L ? "\r\n" : "") + std::string(100, 'a' + L % 26);
  TResendLedger Ledger;
  TResendingClients Senders(Port, Clients, 1 << 30, Body, Ledger,
                            std::chrono::steady_clock::now() + std::chrono::seconds(300));

  std::mt19937 Rng(std::random_device{}());
  const std::string Relay = HarnessProgram();
  for (int Round = 0; Round < Rounds; ++Round) {
    TChildProcess P;
    const std::string Out = Env.Root() + "relay" + std::to_string(Round) + ".out";
    ASSERT_TRUE(P.Start({Relay}, Out));
    ASSERT_TRUE(WaitForOutput(Env, Out, ListeningLine(Port),
                              60000))
        << Env.ReadFile(Out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + Rng() % 1000));
    ASSERT_EQ(0, P.Stop(20000)) << Env.ReadFile(Out);
  }
  Senders.Abort = true;
  Senders.Join();

  const TStoredTokens Stored = ReadStoredTokens(Env);
  size_t KeptTwice = 0, NeverAnswered = 0, Missing = 0;
  for (const auto& [Token, N] : Stored.Received) {
    if (!Ledger.Acked.count(Token)) {
      ++NeverAnswered;
      ADD_FAILURE() << "mail " << Token << " is kept but was never answered 250";
    } else if (N > 1) {
      ++KeptTwice;
      ADD_FAILURE() << "mail " << Token << " is kept " << N
                    << " times: a stop kept it without its 250, and its client sent it again";
    }
  }
  for (const auto& Token : Ledger.Acked)
    if (!Stored.Received.count(Token)) {
      ++Missing;
      ADD_FAILURE() << "mail " << Token << " was answered 250 and is not kept";
    }
  std::printf("stop while clients send: %d stops, %zu mails answered 250 (%d tries), %zu ends of data unanswered, "
              "%d refused, %zu kept, %zu kept twice, %zu kept never answered, %zu answered not kept\n",
              Rounds, Ledger.Acked.size(), Ledger.Attempts.load(), Ledger.Unanswered.size(), Ledger.Refused.load(), Stored.Received.size(),
              KeptTwice, NeverAnswered, Missing);
  EXPECT_FALSE(Ledger.Acked.empty());
}
