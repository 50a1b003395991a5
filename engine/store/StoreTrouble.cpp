#include "engine/store/StoreTrouble.h"

#include <utility>

TStoreTrouble::TStoreTrouble(std::vector<std::string> OverTexts, std::function<TDateTime()> Clock, TLog Log)
    : FOverTexts(std::move(OverTexts)),
      FClock(std::move(Clock)),
      FLog(std::move(Log)),
      FCauses(new TCause[FOverTexts.size()]) {}

void TStoreTrouble::Failed(int Cause, const std::string& Text) {
  TCause& C = FCauses[Cause];
  std::lock_guard<std::mutex> L(FLock);
  C.Quiet = false;
  if (C.Said) return;
  C.Said = true;
  FLog(3, Text);
}

void TStoreTrouble::WentThrough(int Cause) {
  TCause& C = FCauses[Cause];
  // Every write that goes through comes here: without a trouble it takes no lock.
  if (!C.Said) return;
  std::lock_guard<std::mutex> L(FLock);
  if (!C.Said) return;
  const TDateTime Now = FClock();
  if (!C.Quiet) {
    C.Quiet = true;
    C.QuietSince = Now;
    return;
  }
  EndIfQuiet(Cause, Now);
}

void TStoreTrouble::Check() {
  bool Any = false;
  for (size_t I = 0; I < FOverTexts.size(); ++I) Any = Any || FCauses[I].Said;
  if (!Any) return;
  std::lock_guard<std::mutex> L(FLock);
  const TDateTime Now = FClock();
  for (size_t I = 0; I < FOverTexts.size(); ++I)
    if (FCauses[I].Said) EndIfQuiet(int(I), Now);
}

void TStoreTrouble::Over(int Cause, const std::string& Line) {
  std::lock_guard<std::mutex> L(FLock);
  End(Cause, Line);
}

void TStoreTrouble::EndIfQuiet(int Cause, TDateTime Now) {
  TCause& C = FCauses[Cause];
  if (!C.Quiet) return;
  // A clock set back (the local time) starts the period again rather than lengthen it.
  if (Now < C.QuietSince) C.QuietSince = Now;
  // A date-time of today holds the time to a few microseconds: a millisecond spares the rounding.
  if ((Now - C.QuietSince) * SecsPerDay >= QuietSeconds - 0.001) End(Cause, FOverTexts[size_t(Cause)]);
}

void TStoreTrouble::End(int Cause, const std::string& Line) {
  TCause& C = FCauses[Cause];
  C.Said = false;
  C.Quiet = false;
  FLog(1, Line);
}
