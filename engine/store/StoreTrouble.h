#pragma once
// Troubles of the mail store that last (a full disk), by cause: each is said once in red when
// a write of its cause fails, and once in blue when it is over. It is over only once writes
// of its cause have gone through, with no failure of it, for QuietSeconds: a disk that hovers
// at full, where writes fail and go through in turn, says neither line again and again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DateTime.h"

class TStoreTrouble {
public:
  static constexpr double QuietSeconds = 5;
  using TLog = std::function<void(uint8_t Level, const std::string& Text)>;

  // One cause for each of OverTexts, numbered as they stand: the blue line that says it is
  // over. Clock tells the time, Log says a line (called with a lock of this object held).
  TStoreTrouble(std::vector<std::string> OverTexts, std::function<TDateTime()> Clock, TLog Log);
  TStoreTrouble(const TStoreTrouble&) = delete;
  TStoreTrouble& operator=(const TStoreTrouble&) = delete;

  // A write of Cause failed: Text in red, unless its trouble is said already; then its writes
  // have to go through for a whole quiet period again.
  void Failed(int Cause, const std::string& Text);
  // A write of Cause went through: its quiet period starts, or ends its trouble in blue
  // once it is over.
  void WentThrough(int Cause);
  // The ticker's look: ends in blue every trouble whose quiet period is over, whether or not
  // a write came since.
  void Check();
  // Line in blue, which ends Cause's trouble now in place of its own line.
  void Over(int Cause, const std::string& Line);

private:
  struct TCause {
    std::atomic<bool> Said{false};  // in red, not yet over
    bool Quiet = false;             // writes went through since the last failure (under FLock)
    TDateTime QuietSince = 0;       // since the first of them (under FLock)
  };
  // Ends Cause's trouble when its quiet period is over at Now (FLock held).
  void EndIfQuiet(int Cause, TDateTime Now);
  void End(int Cause, const std::string& Line);

  const std::vector<std::string> FOverTexts;
  const std::function<TDateTime()> FClock;
  const TLog FLog;
  // Red and blue lines are said under it, so that a blue line never comes before its red one.
  std::mutex FLock;
  std::unique_ptr<TCause[]> FCauses;
};
