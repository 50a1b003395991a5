// The store's notices of changed lists, queued for the window. A notice of a change that
// must be on disk before anybody sees it is held until then; it and every notice behind it
// wait, so the window hears of changes in the order they were made.
#include <mutex>

#include "engine/store/MemMailStore.h"

void TMemoryMailStore::PostNotice(uint8_t Action, const TStoreRecord& Record, TMailState State, THold* Hold) {
  {
    std::lock_guard<std::mutex> L(FNoticesLock);
    FNotices.push_back(TQueuedNotice{TMailNotice{Action, Record.Rec.ID.str(), Record.Rec.Kind, State},
                                     Hold ? Hold->Token : 0});
    if (Hold) ++Hold->Count;
  }
  if (Hold) return;
  if (TNotifyTarget* W = NotifyWindow.load()) W->post(WM_MAILSTORECHANGE);
}

void TMemoryMailStore::ReleaseNotices(const THold& Hold) {
  int Left = Hold.Count;
  {
    std::lock_guard<std::mutex> L(FNoticesLock);
    // A held notice stops PopNotice, so it is still queued, among the newest.
    for (auto It = FNotices.rbegin(); It != FNotices.rend() && Left > 0; ++It)
      if (It->Hold == Hold.Token) {
        It->Hold = 0;
        --Left;
      }
  }
  if (TNotifyTarget* W = NotifyWindow.load())
    for (int I = 0; I < Hold.Count; ++I) W->post(WM_MAILSTORECHANGE);
}

bool TMemoryMailStore::PopNotice(TMailNotice& Notice) {
  std::lock_guard<std::mutex> L(FNoticesLock);
  if (FNotices.empty() || FNotices.front().Hold != 0) return false;
  Notice = std::move(FNotices.front().Notice);
  FNotices.pop_front();
  return true;
}
