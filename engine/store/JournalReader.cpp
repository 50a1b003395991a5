#include "engine/store/JournalReader.h"

#include <algorithm>
#include <cstring>

#include "engine/store/JournalRecords.h"

using namespace JournalFormat;
using namespace JournalRecords;

namespace {

uint64_t TextSize(uint32_t Size) { return Size == NoText ? 0 : Size; }

std::shared_ptr<const std::string> TextAt(const uint8_t*& T, uint32_t Size) {
  if (Size == NoText) return nullptr;
  auto S = std::make_shared<const std::string>(reinterpret_cast<const char*>(T), Size);
  T += Size;
  return S;
}

bool AllZero(const uint8_t* From, const uint8_t* To) {
  return std::all_of(From, To, [](uint8_t B) { return B == 0; });
}

// A record head of journal ID whose own checksum holds: costs the same whatever follows.
bool HeadOf(const uint8_t* R, size_t Avail, uint64_t ID) {
  return Avail >= HeadSize && GetU64(R + 4) == ID && GetU32(R + 14) == Crc32(R, 14);
}

// The size of the record of journal ID at R when it is a whole, valid one; 0 otherwise.
size_t ValidRecord(const uint8_t* R, size_t Avail, uint64_t ID) {
  if (!HeadOf(R, Avail, ID)) return 0;
  const uint32_t Size = GetU32(R);
  if (Size < HeadSize + 4 || Size > Avail || !LayoutFits(R, Size, R[12], R[13], HeadSize)) return 0;
  return CheckedEnd(R, Size) ? Size : 0;
}

// From the damaged bytes at Pos: the next whole record of journal ID (0 for none), and how
// many heads of its records stand before it. The identifier is searched for as a string, so
// this is one pass over the bytes, and only heads of the journal's own cost a checksum.
size_t NextRecord(const uint8_t* P, size_t Pos, size_t End, uint64_t ID, int& Heads) {
  uint8_t Key[8];
  for (int I = 0; I < 8; ++I) Key[I] = uint8_t(ID >> (8 * I));
  Heads = 0;
  for (size_t From = Pos + 4; From + 8 <= End;) {
    const void* Hit = ::memmem(P + From, End - From, Key, 8);
    if (!Hit) break;
    const size_t At = size_t(static_cast<const uint8_t*>(Hit) - P) - 4;
    From = At + 5;
    if (At > Pos && ValidRecord(P + At, End - At, ID)) return At;
    if (HeadOf(P + At, End - At, ID)) ++Heads;
  }
  return 0;
}

bool HeaderCopyAt(const uint8_t* P, size_t End, size_t At, uint64_t& ID) {
  if (End < At + HeaderCopySize || std::memcmp(P + At, Magic, 8) != 0) return false;
  if (GetU32(P + At + 16) != Crc32(P + At, 16)) return false;
  ID = GetU64(P + At + 8);
  return ID != 0;
}

}  // namespace

bool JournalRecords::LayoutFits(const uint8_t* R, uint64_t Size, uint8_t Op, uint8_t List, size_t B) {
  if (List > 2) return false;
  if (Op == joPut || Op == joDelete) {
    const uint64_t Fixed = B + MailRecordSize + 8;
    if (Size < Fixed + 4) return false;
    return Fixed + TextSize(GetU32(R + B + MailRecordSize)) + TextSize(GetU32(R + B + MailRecordSize + 4)) + 4 == Size;
  }
  if (Op != joNew || List != 0 || Size < B + 12) return false;
  const uint64_t Count = GetU32(R + B);
  if (Count == 0 || Count > Size / MailRecordSize) return false;
  const uint64_t Texts = B + 4 + Count * MailRecordSize;
  if (Texts + 12 > Size) return false;
  return Texts + 8 + TextSize(GetU32(R + Texts)) + TextSize(GetU32(R + Texts + 4)) + 4 == Size;
}

bool JournalRecords::CheckedEnd(const uint8_t* R, uint64_t Size) {
  return GetU32(R + Size - 4) == Crc32(R, size_t(Size - 4));
}

void JournalRecords::DecodeRecord(const uint8_t* R, uint8_t Op, uint8_t List, size_t B,
                                  std::vector<TJournalEntry>& Entries) {
  if (Op != joNew) {
    TJournalEntry E;
    E.Op = TJournalOp(Op);
    E.List = List;
    ReadMailRecord(R + B, E.Rec);
    const uint8_t* T = R + B + MailRecordSize + 8;
    E.Data = TextAt(T, GetU32(R + B + MailRecordSize));
    E.Log = TextAt(T, GetU32(R + B + MailRecordSize + 4));
    Entries.push_back(std::move(E));
    return;
  }
  const uint32_t Count = GetU32(R + B);
  const uint8_t* Sizes = R + B + 4 + size_t(Count) * MailRecordSize;
  const uint8_t* T = Sizes + 8;
  auto Data = TextAt(T, GetU32(Sizes));
  auto Log = TextAt(T, GetU32(Sizes + 4));
  for (uint32_t I = 0; I < Count; ++I) {
    TJournalEntry E;
    E.Op = joPut;
    E.List = 0;
    ReadMailRecord(R + B + 4 + size_t(I) * MailRecordSize, E.Rec);
    E.Data = Data;
    E.Log = Log;
    Entries.push_back(std::move(E));
  }
}

size_t JournalRecords::LastNonZero(const uint8_t* P, size_t Pos, size_t End) {
  while (End > Pos && P[End - 1] == 0) --End;
  return End;
}

TJournalRead ReadJournal(const std::string& Bytes) {
  const uint8_t* P = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t End = Bytes.size();
  if (End >= LegacyHeaderSize && std::memcmp(P, LegacyMagic, 8) == 0 && GetU32(P + 12) == Crc32(P, 12))
    return ReadLegacy(P, End);
  TJournalRead J;
  // Too short for a header: it was being written as the journal began.
  if (End < HeaderSize) {
    J.Fresh = true;
    return J;
  }
  // Which journal it is: the first copy of the header, else the second, else the head of the
  // record that every start of the journal writes first.
  bool HeaderDamaged = true;
  if (HeaderCopyAt(P, End, 0, J.ID)) {
    HeaderDamaged = false;
  } else if (!HeaderCopyAt(P, End, HeaderCopySize, J.ID)) {
    J.ID = End >= HeaderSize + HeadSize ? GetU64(P + HeaderSize + 4) : 0;
    if (J.ID == 0 || !HeadOf(P + HeaderSize, End - HeaderSize, J.ID)) {
      J.ID = 0;
      // Zeros behind a header that is not whole: it was being written as the journal began.
      if (AllZero(P + HeaderSize, P + End)) {
        J.Fresh = true;
        return J;
      }
      J.SetAside = true;
      J.Damage.push_back(TJournalDamage{0, 0});
      return J;
    }
  }
  if (HeaderDamaged) J.Damage.push_back(TJournalDamage{0, 0});
  size_t Pos = HeaderSize;
  // Every start writes its first record right behind the header, and a fresh start writes
  // the head of a journal that never starts there over old bytes: a head of another journal
  // there is what a start that was cut short left of the one before, whose changes the index
  // files hold. It is zeroed before anything is written behind it.
  if (!ValidRecord(P + Pos, End - Pos, J.ID) && End >= Pos + HeadSize && GetU64(P + Pos + 4) != J.ID &&
      HeadOf(P + Pos, End - Pos, GetU64(P + Pos + 4))) {
    J.End = Pos;
    J.Leftover = LastNonZero(P, Pos, End) - Pos;
    return J;
  }
  while (Pos < End) {
    if (const size_t Size = ValidRecord(P + Pos, End - Pos, J.ID)) {
      DecodeRecord(P + Pos, P[Pos + 12], P[Pos + 13], HeadSize, J.Entries);
      Pos += Size;
      continue;
    }
    if (AllZero(P + Pos, P + End)) {
      J.End = Pos;
      return J;  // nothing behind the last record
    }
    int Heads = 0;
    const size_t Next = NextRecord(P, Pos, End, J.ID, Heads);
    if (Next == 0) {
      // The end. One record of the journal that the last write did not finish is its torn
      // tail; anything else was damaged.
      if (Heads == 1 && HeadOf(P + Pos, End - Pos, J.ID))
        J.TornTail = true;
      else
        J.Damage.push_back(TJournalDamage{Pos, Heads});
      break;
    }
    J.Damage.push_back(TJournalDamage{Pos, std::max(Heads, 1)});
    Pos = Next;
  }
  J.End = Pos;
  // What is left behind the last record (damage, a torn write) is zeroed before anything is
  // written after it.
  J.Leftover = LastNonZero(P, Pos, End) - Pos;
  return J;
}
