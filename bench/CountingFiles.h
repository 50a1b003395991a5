/*
 * Counts the disk syncs the store asks for, for benchmarks. Each call that syncs adds to Syncs and
 * then passes on unchanged to TDiskStoreFiles. Journal files opened here are wrapped in TCounted,
 * which adds to the same counter.
 */
#pragma once
// The real disk for the store, counting the syncs it asks for (fsync, fdatasync, syncfs).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/StoreFiles.h"

// The real disk, counting the syncs the store asks for (fsync, fdatasync, syncfs).
class TCountingFiles : public TDiskStoreFiles {
public:
  // Every TCounted holds a reference to this counter, so no journal file opened here may outlive
  // this object. It is atomic, so counts from any thread add up.
  std::atomic<long> Syncs{0};
  struct TCounted : TJournalFile {
    std::unique_ptr<TJournalFile> Real;
    std::atomic<long>& Syncs;
    TCounted(std::unique_ptr<TJournalFile> R, std::atomic<long>& S) : Real(std::move(R)), Syncs(S) {}
    bool WriteAt(uint64_t Offset, const std::string& D, std::string& E) override { return Real->WriteAt(Offset, D, E); }
    bool Sync(std::string& E) override {
      ++Syncs;
      return Real->Sync(E);
    }
    // A truncate counts as one sync, though it is passed on as a plain Truncate.
    bool Truncate(uint64_t Size, std::string& E) override {
      ++Syncs;
      return Real->Truncate(Size, E);
    }
  };
  std::unique_ptr<TJournalFile> OpenJournalFile(const std::string& Path, std::string& Error) override {
    auto Real = TDiskStoreFiles::OpenJournalFile(Path, Error);
    // When the open fails, null is returned with Error as the disk layer set it, and nothing is
    // counted.
    return Real ? std::make_unique<TCounted>(std::move(Real), Syncs) : nullptr;
  }
  bool WriteFile(const std::string& Path, std::string_view Data, bool Sync, std::string& Error) override {
    if (Sync) ++Syncs;
    return TDiskStoreFiles::WriteFile(Path, Data, Sync, Error);
  }
  bool ReplaceFile(const std::string& Path, const std::string& Data) override {
    Syncs += 2;  // the file and its folder
    return TDiskStoreFiles::ReplaceFile(Path, Data);
  }
  bool SyncDisk(const std::string& Dir, std::string& Error) override {
    ++Syncs;
    return TDiskStoreFiles::SyncDisk(Dir, Error);
  }
  bool SyncFiles(const std::vector<std::string>& Files, const std::vector<std::string>& Dirs,
                 std::string& Error) override {
    // One per file and one per folder: three files and one folder add 4.
    Syncs += long(Files.size() + Dirs.size());
    return TDiskStoreFiles::SyncFiles(Files, Dirs, Error);
  }
  bool SyncDirectory(const std::string& Dir, std::string& Error) override {
    ++Syncs;
    return TDiskStoreFiles::SyncDirectory(Dir, Error);
  }
};

