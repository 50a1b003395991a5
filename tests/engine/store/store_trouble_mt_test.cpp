// The store's troubles said from many threads at once (connection threads, delivery threads,
// the file writer) while the ticker looks: red and blue lines of a cause take turns, red first,
// and a trouble that is over says so once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/StoreTrouble.h"

TEST(StoreTrouble, ManyThreadsSayEachTroubleAndItsEndInTurn) {
  std::atomic<int64_t> Ms{0};  // the clock, in milliseconds
  std::mutex Lock;
  std::vector<std::pair<int, int>> Lines;  // cause, level
  TStoreTrouble Troubles(
      {"journal over", "files over"}, [&] { return 46000.5 + double(Ms.load()) / 1000 / SecsPerDay; },
      [&](uint8_t Level, const std::string& Text) {
        std::lock_guard<std::mutex> L(Lock);
        Lines.emplace_back(Text.rfind("files", 0) == 0 ? 1 : 0, Level);
      });
  constexpr int Writers = 4;
  std::atomic<bool> Failing{true}, Done{false};
  std::atomic<int> Rounds[Writers] = {};
  std::vector<std::thread> Threads;
  for (int T = 0; T < Writers; ++T)
    Threads.emplace_back([&, T] {
      // Every third write fails while failures come; the causes take turns.
      for (int I = 0; !Done; ++I, ++Rounds[T]) {
        const int Cause = (I + T) % 2;
        if (Failing && I % 3 == 0)
          Troubles.Failed(Cause, Cause ? "files failed" : "journal failed");
        else
          Troubles.WentThrough(Cause);
      }
    });
  // Half a second a step, each step once every writer has gone round twice, so that failures
  // come in every stretch of the quiet period however the threads are scheduled.
  auto Step = [&] {
    int Seen[Writers];
    for (int T = 0; T < Writers; ++T) Seen[T] = Rounds[T];
    for (int T = 0; T < Writers; ++T)
      while (Rounds[T] < Seen[T] + 2) std::this_thread::yield();
    Ms += 500;
    Troubles.Check();
  };
  std::thread Ticker([&] {
    // Failures and writes in turn, then writes alone for twice the quiet period.
    for (int Round = 0; Round < 3; ++Round) {
      Failing = true;
      for (int S = 0; S < 20; ++S) Step();
      Failing = false;
      for (int S = 0; S < 20; ++S) Step();
    }
    Done = true;
  });
  Ticker.join();
  for (auto& T : Threads) T.join();
  int Red[2] = {0, 0}, Blue[2] = {0, 0};
  int Expect[2] = {3, 3};  // the level each cause's next line has
  for (auto& [Cause, Level] : Lines) {
    EXPECT_EQ(Level, Expect[Cause]) << "cause " << Cause;
    Expect[Cause] = Level == 3 ? 1 : 3;
    (Level == 3 ? Red : Blue)[Cause]++;
  }
  for (int C = 0; C < 2; ++C) {
    // Each round of failures said once, and each quiet period after it once.
    EXPECT_EQ(Red[C], 3) << "cause " << C;
    EXPECT_EQ(Blue[C], 3) << "cause " << C;
  }
}
