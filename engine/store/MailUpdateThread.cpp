/*
 * Runs the tick callback on its own thread about once a second until Terminate is called.
 */
#include "engine/store/MailUpdateThread.h"

#include <chrono>

TMailUpdateThread::TMailUpdateThread(std::function<void()> OnTick) : FOnTick(std::move(OnTick)) {
  FThread = std::thread([this] { Execute(); });
}

TMailUpdateThread::~TMailUpdateThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TMailUpdateThread::Terminate() {
  std::lock_guard<std::mutex> L(FLock);
  FTerminated = true;
  FWake.notify_all();
}

void TMailUpdateThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> L(FLock);
      // The wait ends early once Terminate sets the flag, so the destructor's join never sits out
      // the rest of the second.
      if (FWake.wait_for(L, std::chrono::seconds(1), [this] { return FTerminated; })) return;
    }
    if (FOnTick) FOnTick();
  }
}
