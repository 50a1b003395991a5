// The journal's layout in bytes: its checksum, header and record heads, and the
// identifiers that tell one journal from another.
#include "engine/store/JournalFormat.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

using namespace JournalFormat;

namespace {

struct TCrcTable {
  uint32_t T[256];
  TCrcTable() {
    for (uint32_t I = 0; I < 256; ++I) {
      uint32_t C = I;
      for (int K = 0; K < 8; ++K) C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      T[I] = C;
    }
  }
};

}  // namespace

uint32_t Crc32(const void* Data, size_t Size, uint32_t Crc) {
  static const TCrcTable Table;
  const uint8_t* P = static_cast<const uint8_t*>(Data);
  Crc = ~Crc;
  for (size_t I = 0; I < Size; ++I) Crc = Table.T[(Crc ^ P[I]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

std::string JournalFormat::HeaderCopy(uint64_t ID) {
  std::string H(Magic, 8);
  PutU64(H, ID);
  PutU32(H, Crc32(H.data(), H.size()));
  return H;
}

std::string JournalFormat::Head(uint32_t Size, uint64_t ID, TJournalOp Op, uint8_t List) {
  std::string H;
  H.reserve(HeadSize);
  PutU32(H, Size);
  PutU64(H, ID);
  H += char(Op);
  H += char(List);
  PutU32(H, Crc32(H.data(), H.size()));
  return H;
}

uint64_t JournalFormat::NewJournalID() {
  uint64_t ID = 0;
  while (ID == 0) {
    if (::getrandom(&ID, sizeof ID, 0) == ssize_t(sizeof ID)) continue;
    // No random source from the kernel: the clock and the address space's layout.
    ID = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uint64_t(uintptr_t(&ID)) << 16 ^
         uint64_t(::getpid()) << 48;
  }
  return ID;
}
