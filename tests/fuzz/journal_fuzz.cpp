// The mail journal's reader over any bytes: either the input as the whole file, or records
// that the harness frames from it in either layout (heads and checksums right, so that the
// reader gets past them), with bytes of the input laid over the result as damage. Whatever it
// reads must lie inside the file, a journal built without damage must read back whole, a
// damaged size of a record of the earlier layout with whole records behind it is damage and
// never a torn tail, and a fresh start cut short over any of it leaves nothing but leftovers.
//
// Input: byte 0 options (bit 0: the input is the file itself; bit 1: records of the earlier
// layout; bit 2: then a fresh start cut short: a new header and the head of a journal that
// never starts over the first bytes; bits 3 to 7: 64 zero bytes each behind the records),
// then chunks of a length byte, an operation, a list and that many body bytes; a last chunk
// of length 0 is followed by damage as offset (2 bytes) and value pairs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/store/JournalFormat.h"
#include "engine/store/JournalReader.h"

using namespace JournalFormat;

namespace {

constexpr uint64_t ID = 0x5eed5eed5eed5eedull;
constexpr uint32_t Epoch = 0x5eed;

// A record whose body holds one mail record and the texts that fit the operation.
std::string Frame(bool Legacy, uint8_t Op, uint8_t List, const std::string& Text) {
  std::string Body;
  const bool New = Op % 3 == 0;
  if (New) PutU32(Body, 1);
  Body.append(MailRecordSize, '\0');
  Body[New ? 4 : 0] = 1;  // the ID "1"
  Body[New ? 5 : 1] = '1';
  PutU32(Body, uint32_t(Text.size()));
  PutU32(Body, NoText);
  Body += Text;
  const TJournalOp Kind = New ? joNew : TJournalOp(1 + Op % 2);
  const uint8_t In = New ? 0 : List % 3;
  std::string R;
  if (Legacy) {
    PutU32(R, uint32_t(LegacyHeadSize + Body.size() + 4));
    PutU32(R, Epoch);
    R += char(Kind);
    R += char(In);
  } else {
    R = Head(uint32_t(HeadSize + Body.size() + 4), ID, Kind, In);
  }
  R += Body;
  PutU32(R, Crc32(R.data(), R.size()));
  return R;
}

std::string LegacyHeader() {
  std::string H(LegacyMagic, 8);
  PutU32(H, Epoch);
  PutU32(H, Crc32(H.data(), H.size()));
  return H;
}

size_t LastNonZero(const std::string& S) {
  size_t End = S.size();
  while (End > 0 && S[End - 1] == 0) --End;
  return End;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string In(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const bool Legacy = Data[0] & 2, Cut = Data[0] & 4;
  std::string File;
  std::vector<size_t> Starts;  // of the records framed
  std::vector<size_t> Changed;  // offsets the damage changed
  bool Damaged = false;
  if (Data[0] & 1) {
    File = In;
    Damaged = true;
  } else {
    File = Legacy ? LegacyHeader() : HeaderCopy(ID) + HeaderCopy(ID);
    size_t P = 0;
    while (P + 3 <= In.size()) {
      const size_t Len = uint8_t(In[P]);
      if (Len == 0 || P + 3 + Len > In.size()) break;
      Starts.push_back(File.size());
      File += Frame(Legacy, uint8_t(In[P + 1]), uint8_t(In[P + 2]), In.substr(P + 3, Len));
      P += 3 + Len;
    }
    const std::string Whole = File;
    for (P += 1; P + 3 <= In.size(); P += 3) {
      const size_t At = (uint8_t(In[P]) | uint8_t(In[P + 1]) << 8) % (File.size() + 1);
      if (At < File.size()) File[At] = In[P + 2];
    }
    for (size_t At = 0; At < File.size(); ++At)
      if (File[At] != Whole[At]) Changed.push_back(At);
    Damaged = !Changed.empty();
    File.append(size_t(Data[0] >> 3) * 64, '\0');
  }
  if (Cut) {
    if (File.size() < HeaderSize + HeadSize) File.resize(HeaderSize + HeadSize, '\0');
    const std::string Start = HeaderCopy(ID ^ 1) + HeaderCopy(ID ^ 1) + Head(HeadSize, ID ^ 2, joDelete, 0);
    File.replace(0, Start.size(), Start);
  }
  const TJournalRead R = ReadJournal(File);
  if (R.End > File.size() || R.Leftover > File.size() - R.End) std::abort();
  for (auto& D : R.Damage)
    if (D.Offset > File.size()) std::abort();
  for (auto& E : R.Entries)
    if ((E.Data && E.Data->size() > File.size()) || (E.Log && E.Log->size() > File.size())) std::abort();
  if (Cut) {
    // Whatever stood behind the header: it is left over, not read, and costs nothing.
    if (!R.Entries.empty() || !R.Damage.empty() || R.TornTail || R.Fresh || R.SetAside || R.End != HeaderSize ||
        R.Leftover != LastNonZero(File) - HeaderSize)
      std::abort();
    return 0;
  }
  const size_t Records = Starts.size();
  if (!Damaged && (R.Entries.size() != Records || !R.Damage.empty() || R.TornTail || R.SetAside ||
                   R.Fresh != (Legacy && Records == 0)))
    std::abort();
  if (Legacy && Damaged) {
    // Only the size of a record that has another behind it: the records before it are read,
    // it and the whole ones behind it are counted as lost.
    for (size_t K = 0; K + 1 < Records; ++K) {
      bool Size = true;
      for (size_t At : Changed) Size = Size && At >= Starts[K] && At < Starts[K] + 4;
      if (!Size) continue;
      if (R.TornTail || R.Damage.size() != 1 || R.Damage[0].Offset != Starts[K] || R.Damage[0].Records < 1 ||
          size_t(R.Damage[0].Records) > Records - K || R.Entries.size() != K || !R.SetAside)
        std::abort();
    }
  }
  return 0;
}
