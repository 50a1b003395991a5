// The real disk's syncs for the mail store: a file system at once, a folder, or a batch of
// written files however large (a start may write thousands of message files).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/store/StoreFiles.h"
#include "platform/AtomicFile.h"

namespace {

// Files held open at a time while their syncs run: the open-file limit (1,024 unless
// raised) is shared with every connection, and a batch may hold any number of files.
constexpr size_t SyncGroup = 64;

// Opens Path for its sync and starts its write-out: -1 with errno when it cannot be opened.
int OpenForSync(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd >= 0) ::sync_file_range(Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return Fd;
}

// Starts writing the file out without waiting; a file that cannot be opened now is left to
// its sync.
void StartWriteback(const std::string& Path) {
  if (const int Fd = OpenForSync(Path); Fd >= 0) ::close(Fd);
}

// Waits for the syncs of the open files Fds and closes them; false with the reason of the
// first that failed.
bool SyncAndClose(std::vector<int>& Fds, std::string& Error) {
  bool Ok = true;
  for (int Fd : Fds) {
    if (Ok && ::fdatasync(Fd) != 0) {
      Ok = false;
      Error = std::strerror(errno);
    }
    ::close(Fd);
  }
  Fds.clear();
  return Ok;
}

}  // namespace

bool TDiskStoreFiles::SyncDisk(const std::string& Dir, std::string& Error) {
  const int Fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  const bool Ok = ::syncfs(Fd) == 0;
  if (!Ok) Error = std::strerror(errno);
  ::close(Fd);
  return Ok;
}

bool TDiskStoreFiles::SyncFiles(const std::vector<std::string>& Files, const std::vector<std::string>& Dirs,
                                std::string& Error) {
  // Every write-out starts first, so that the disk takes the whole batch in one go; the
  // waits then go a group at a time.
  if (Files.size() > SyncGroup)
    for (auto& F : Files) StartWriteback(F);
  std::vector<int> Fds;
  Fds.reserve(std::min(Files.size(), SyncGroup));
  bool Ok = true;
  for (auto& F : Files) {
    int Fd = OpenForSync(F);
    if (Fd < 0 && (errno == EMFILE || errno == ENFILE) && !Fds.empty()) {
      // The process holds many files besides (connections): fewer at a time.
      if (!(Ok = SyncAndClose(Fds, Error))) break;
      Fd = OpenForSync(F);
    }
    if (Fd < 0 && errno == ENOENT) continue;
    if (Fd < 0) {
      Error = std::strerror(errno);
      Ok = false;
      break;
    }
    Fds.push_back(Fd);
    if (Fds.size() == SyncGroup && !(Ok = SyncAndClose(Fds, Error))) break;
  }
  if (!Ok) {
    for (int Fd : Fds) ::close(Fd);
    return false;
  }
  if (!SyncAndClose(Fds, Error)) return false;
  for (auto& D : Dirs)
    if (!TDiskStoreFiles::SyncDirectory(D, Error)) return false;
  return true;
}

bool TDiskStoreFiles::SyncDirectory(const std::string& Dir, std::string& Error) {
  if (::SyncDirectory(Dir)) return true;
  Error = std::strerror(errno);
  return false;
}
