#pragma once
// The mail store's ticker: a thread of its own for retries, clean-up and saving.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Calls OnTick about once a second until it is told to end.
class TMailUpdateThread {
public:
  explicit TMailUpdateThread(std::function<void()> OnTick);
  ~TMailUpdateThread();  // tells the thread to end and waits for it
  TMailUpdateThread(const TMailUpdateThread&) = delete;
  TMailUpdateThread& operator=(const TMailUpdateThread&) = delete;
  void Terminate();

private:
  void Execute();
  std::function<void()> FOnTick;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FTerminated = false;
  std::thread FThread;
};
