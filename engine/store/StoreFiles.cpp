/*
 * Carries out the mail store's file operations on the real disk with POSIX calls, and gives
 * TStoreFiles its default ReadFile with a reason, ModifiedTime and RenameFile. WriteFile writes a
 * free name in place and replaces an existing one through a fixed temporary name and a rename.
 * ReplaceFile goes through TAtomicFile, which also syncs the folder. Journal files stay open as
 * TDiskJournalFile objects, written at offsets and closed when the object is destroyed.
 */
#include "engine/store/StoreFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

bool TDiskStoreFiles::ForceDirectories(const std::string& Dir) { return ::ForceDirectories(Dir); }

bool TDiskStoreFiles::FileExists(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool TStoreFiles::ReadFile(const std::string& Path, std::string& Data, std::string& Error) {
  if (ReadFile(Path, Data)) return true;
  // The reason is chosen by whether the file is there: a file that exists but cannot be read gets
  // EIO's text, whatever the real cause; a missing one gets ENOENT's.
  Error = std::strerror(FileExists(Path) ? EIO : ENOENT);
  return false;
}

int64_t TStoreFiles::ModifiedTime(const std::string& Path) {
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0) return -1;
  // Seconds and nanoseconds joined into one count: 12 s and 500 ns give 12,000,000,500.
  return int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}

bool TStoreFiles::RenameFile(const std::string& From, const std::string& To, std::string& Error) {
  (void)From, (void)To;
  // The default for a set of files without renames: it always fails with ENOSYS's text.
  Error = std::strerror(ENOSYS);
  return false;
}

bool TDiskStoreFiles::ReadFile(const std::string& Path, std::string& Data) {
  std::string Ignored;
  return ReadFile(Path, Data, Ignored);
}

bool TDiskStoreFiles::ReadFile(const std::string& Path, std::string& Data, std::string& Error) {
  Data.clear();
  int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  struct stat St;
  // The size only reserves the string once; the loop still reads until end of file.
  if (::fstat(Fd, &St) == 0 && St.st_size > 0) Data.reserve(size_t(St.st_size));
  char Buf[65536];
  for (;;) {
    ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      Error = std::strerror(errno);
      ::close(Fd);
      return false;
    }
    if (N == 0) break;
    Data.append(Buf, size_t(N));
  }
  ::close(Fd);
  return true;
}

namespace {

// Loops because write may take only part of the data; an interrupted write is retried, any other
// failure returns false with errno set.
bool WriteAll(int Fd, std::string_view Data) {
  const char* P = Data.data();
  size_t Left = Data.size();
  while (Left > 0) {
    ssize_t N = ::write(Fd, P, Left);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    P += N;
    Left -= size_t(N);
  }
  return true;
}

// Writes Data to a file that Flags create; false with errno kept, and the file gone.
bool WriteNew(const std::string& Path, int Flags, std::string_view Data, bool Sync) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | Flags, 0600);
  if (Fd < 0) return false;
  bool Ok = WriteAll(Fd, Data) && (!Sync || ::fdatasync(Fd) == 0);
  const int Err = errno;
  if (::close(Fd) != 0 && Ok) Ok = false;
  if (!Ok) {
    const int CloseErr = errno;
    ::unlink(Path.c_str());
    // Err, taken before close, is the write's or fdatasync's errno; when those succeeded it is
    // still 0, because WriteFile clears errno first, so the close's errno is reported instead.
    errno = Err ? Err : CloseErr;
  }
  return Ok;
}

}  // namespace

bool TDiskStoreFiles::WriteFile(const std::string& Path, std::string_view Data, bool Sync, std::string& Error) {
  // A new name is written directly; a name already there gets a new file.
  errno = 0;
  if (WriteNew(Path, O_EXCL, Data, Sync)) return true;
  if (errno == EEXIST) {
    // O_EXCL refuses a leftover file of this fixed name, hence the unlink just below.
    const std::string Temp = Path + ".tmp";
    ::unlink(Temp.c_str());  // left by a crash: never written through
    // Cleared again so that a close failure of this second write reports its own errno.
    errno = 0;
    if (WriteNew(Temp, O_EXCL, Data, Sync)) {
      if (::rename(Temp.c_str(), Path.c_str()) == 0) return true;
      const int Err = errno;
      ::unlink(Temp.c_str());
      errno = Err;
    }
  }
  // errno is that of the last failing step: the first write's when the name was free, otherwise
  // the temporary file's or the rename's.
  Error = std::strerror(errno);
  return false;
}

bool TDiskStoreFiles::RenameFile(const std::string& From, const std::string& To, std::string& Error) {
  if (::rename(From.c_str(), To.c_str()) == 0) return true;
  Error = std::strerror(errno);
  return false;
}

bool TDiskStoreFiles::LinkFile(const std::string& Existing, const std::string& New) {
  return ::link(Existing.c_str(), New.c_str()) == 0;
}

bool TDiskStoreFiles::ReplaceFile(const std::string& Path, const std::string& Data) {
  return WriteFileAtomically(Path, Data);
}

namespace {

class TDiskJournalFile : public TJournalFile {
public:
  explicit TDiskJournalFile(int Fd) : FFd(Fd) {}
  ~TDiskJournalFile() override { ::close(FFd); }
  // pwrite leaves the file offset alone; a short write continues from where it stopped.
  bool WriteAt(uint64_t Offset, const std::string& Data, std::string& Error) override {
    const char* P = Data.data();
    size_t Left = Data.size();
    while (Left > 0) {
      ssize_t N = ::pwrite(FFd, P, Left, off_t(Offset));
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        Error = std::strerror(errno);
        return false;
      }
      P += N;
      Left -= size_t(N);
      Offset += uint64_t(N);
    }
    return true;
  }
  bool Sync(std::string& Error) override {
    if (::fdatasync(FFd) == 0) return true;
    Error = std::strerror(errno);
    return false;
  }
  bool Truncate(uint64_t Size, std::string& Error) override {
    // The new length is made durable with fsync; Error holds the errno of whichever call failed.
    if (::ftruncate(FFd, off_t(Size)) == 0 && ::fsync(FFd) == 0) return true;
    Error = std::strerror(errno);
    return false;
  }

private:
  int FFd;
};

}  // namespace

bool TDiskStoreFiles::ListFiles(const std::string& Dir, std::vector<std::string>& Names) {
  Names.clear();
  DIR* D = ::opendir(Dir.c_str());
  if (!D) return false;
  while (dirent* E = ::readdir(D)) {
    // DT_UNKNOWN is kept because some file systems do not fill d_type; symbolic links are kept
    // too.
    if (E->d_type != DT_REG && E->d_type != DT_UNKNOWN && E->d_type != DT_LNK) continue;
    Names.emplace_back(E->d_name);
  }
  ::closedir(D);
  return true;
}

std::unique_ptr<TJournalFile> TDiskStoreFiles::OpenJournalFile(const std::string& Path, std::string& Error) {
  // No O_TRUNC: an existing journal keeps its content, and the caller writes at offsets and
  // truncates.
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) {
    Error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TDiskJournalFile>(Fd);
}

bool TDiskStoreFiles::DeleteFile(const std::string& Path) { return ::unlink(Path.c_str()) == 0; }

TStoreFiles& DiskStoreFiles() {
  // One disk object for the whole program, built on first use.
  static TDiskStoreFiles Disk;
  return Disk;
}
