// The journal of the earlier layout: read once at a start, then written anew in the present
// one. Its records carry no identifier of the journal, only the epoch of its header.
#include "engine/store/JournalRecords.h"

using namespace JournalFormat;
using namespace JournalRecords;

namespace {

// Budget, when given, is what checksums may still cost; a record it cannot pay for is not
// checked (0), and Budget then stays as it is.
size_t ValidLegacyRecord(const uint8_t* R, size_t Avail, uint32_t Epoch, uint64_t* Budget = nullptr) {
  if (Avail < LegacyHeadSize + 4) return 0;
  const uint32_t Size = GetU32(R);
  if (Size < LegacyHeadSize + 4 || Size > Avail || GetU32(R + 4) != Epoch) return 0;
  if (!LayoutFits(R, Size, R[8], R[9], LegacyHeadSize)) return 0;
  if (Budget) {
    if (*Budget < Size) return 0;
    *Budget -= Size;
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
  // Its records carry nothing that a message could not, so nothing is read past damage. A
  // record that the last write did not finish (its head, and nothing behind what it claims)
  // is its torn tail; anything else was damaged, and the file is kept as it is.
  const bool Torn = Last > Pos && End - Pos >= LegacyHeadSize && GetU32(P + Pos + 4) == Epoch &&
                    uint64_t(Pos) + GetU32(P + Pos) >= Last;
  if (Last > Pos && !Torn) {
    // The whole records behind it, as far as they can be told, were lost with it. Bytes of a
    // message may look like heads too: the checksums this count takes are held to a few
    // passes over the file.
    int Lost = 1;
    uint64_t Budget = 4 * uint64_t(End);
    for (size_t At = Pos + 1; At + LegacyHeadSize + 4 <= Last; ++At) {
      if (const size_t Size = ValidLegacyRecord(P + At, End - At, Epoch, &Budget)) {
        ++Lost;
        At += Size - 1;
      }
    }
    J.Damage.push_back(TJournalDamage{Pos, Lost});
    J.SetAside = true;
  }
  J.TornTail = Torn;
  // Its records are replayed and saved; with none, nothing of it is needed any more.
  J.Legacy = !J.Entries.empty();
  J.Fresh = J.Entries.empty() && !J.SetAside;
  return J;
}
