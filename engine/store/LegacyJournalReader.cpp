// The journal of the earlier layout: read once at a start, then written anew in the present
// one. Its records carry no identifier of the journal, only the epoch of its header.
#include "engine/store/JournalRecords.h"

using namespace JournalFormat;
using namespace JournalRecords;

namespace {

// What checksums may still cost, and whether a record was left unchecked for want of it.
struct TBudget {
  uint64_t Left = 0;
  bool Short = false;
};

// Budget, when given, pays for the checksum; a record it cannot pay for is not checked (0),
// and Budget then only notes that.
size_t ValidLegacyRecord(const uint8_t* R, size_t Avail, uint32_t Epoch, TBudget* Budget = nullptr) {
  if (Avail < LegacyHeadSize + 4) return 0;
  const uint32_t Size = GetU32(R);
  if (Size < LegacyHeadSize + 4 || Size > Avail || GetU32(R + 4) != Epoch) return 0;
  if (!LayoutFits(R, Size, R[8], R[9], LegacyHeadSize)) return 0;
  if (Budget) {
    if (Budget->Left < Size) {
      Budget->Short = true;
      return 0;
    }
    Budget->Left -= Size;
  }
  return CheckedEnd(R, Size) ? Size : 0;
}

}  // namespace

TJournalRead JournalRecords::ReadLegacy(const uint8_t* P, size_t End) {
  TJournalRead J;
  const uint32_t Epoch = GetU32(P + 8);
  size_t Pos = LegacyHeaderSize;
  while (const size_t Size = ValidLegacyRecord(P + Pos, End - Pos, Epoch)) {
    DecodeRecord(P + Pos, P[Pos + 8], P[Pos + 9], LegacyHeadSize, J.Entries);
    Pos += Size;
  }
  J.End = Pos;
  const size_t Last = LastNonZero(P, Pos, End);
  if (Last > Pos) {
    // Its records carry nothing that a message could not, so nothing is read past damage;
    // but the whole records behind it, as far as they can be told, are counted as lost with
    // it. Bytes of a message may look like records too: the checksums this takes are held to
    // a few passes over the file.
    int Behind = 0;
    TBudget Budget{4 * uint64_t(End)};
    for (size_t At = Pos + 1; At + LegacyHeadSize + 4 <= Last; ++At) {
      if (const size_t Size = ValidLegacyRecord(P + At, End - At, Epoch, &Budget)) {
        ++Behind;
        At += Size - 1;
      }
    }
    // A record that the last write did not finish is the torn tail: its head, nothing behind
    // what it claims, and no whole record within that (a flipped bit can make a size reach
    // past the end too) as far as the checksums could tell. Anything else was damaged, and
    // the file is kept as it is.
    J.TornTail = Behind == 0 && !Budget.Short && End - Pos >= LegacyHeadSize && GetU32(P + Pos + 4) == Epoch &&
                 uint64_t(Pos) + GetU32(P + Pos) >= Last;
    if (!J.TornTail) {
      J.Damage.push_back(TJournalDamage{Pos, 1 + Behind});
      J.SetAside = true;
    }
  }
  // Its records are replayed and saved; with none, nothing of it is needed any more.
  J.Legacy = !J.Entries.empty();
  J.Fresh = J.Entries.empty() && !J.SetAside;
  return J;
}
