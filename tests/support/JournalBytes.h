#pragma once
// Journal records built by hand as anyone who knows the layouts would: of the present layout
// for a given identifier, or of the earlier one (a version before this one left them: a
// 16-byte header "QuilJrnl", epoch, checksum, and records headed by size, epoch, operation
// and list).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/JournalFormat.h"

namespace JournalBytes {

// A waiting mail received for one recipient.
inline TMailRecord Mail(const std::string& ID, const std::string& From, const std::string& To) {
  TMailRecord R;
  R.ID = ID;
  R.MailFrom = From;
  R.Recipient = To;
  R.State = msWaiting;
  R.Kind = mkReceived;
  return R;
}

// What follows a record's head: for a new mail the number of its records (one), the mail
// record, the sizes of the message (none when Text is null) and of the log (none), the text.
inline std::string Body(TJournalOp Op, const TMailRecord& R, const std::string* Text) {
  using namespace JournalFormat;
  std::string B;
  if (Op == joNew) PutU32(B, 1);
  uint8_t Buf[MailRecordSize];
  WriteMailRecord(R, Buf);
  B.append(reinterpret_cast<const char*>(Buf), MailRecordSize);
  PutU32(B, Text ? uint32_t(Text->size()) : NoText);
  PutU32(B, NoText);
  if (Text) B += *Text;
  return B;
}

// A record of the present layout for journal ID, both checksums right.
inline std::string Record(uint64_t ID, TJournalOp Op, const std::string& Body) {
  using namespace JournalFormat;
  std::string Rec = Head(uint32_t(HeadSize + Body.size() + 4), ID, Op, 0) + Body;
  PutU32(Rec, Crc32(Rec.data(), Rec.size()));
  return Rec;
}

inline std::string LegacyHeader(uint32_t Epoch) {
  using namespace JournalFormat;
  std::string H(LegacyMagic, 8);
  PutU32(H, Epoch);
  PutU32(H, Crc32(H.data(), H.size()));
  return H;
}

// A record of the earlier layout, its checksum right.
inline std::string LegacyRecord(uint32_t Epoch, TJournalOp Op, const std::string& Body) {
  using namespace JournalFormat;
  std::string Rec;
  PutU32(Rec, uint32_t(LegacyHeadSize + Body.size() + 4));
  PutU32(Rec, Epoch);
  Rec += char(Op);
  Rec += char(0);
  Rec += Body;
  PutU32(Rec, Crc32(Rec.data(), Rec.size()));
  return Rec;
}

// A journal of the earlier layout holding one new mail per text, IDs 1, 2, ..., from From to
// To, with the zeros that such a journal was written ahead with behind them.
inline std::string LegacyJournal(uint32_t Epoch, const std::vector<std::string>& Texts, const std::string& From,
                                 const std::string& To) {
  std::string J = LegacyHeader(Epoch);
  for (size_t I = 0; I < Texts.size(); ++I)
    J += LegacyRecord(Epoch, joNew, Body(joNew, Mail(std::to_string(I + 1), From, To), &Texts[I]));
  return J + std::string(4096, '\0');
}

}  // namespace JournalBytes
