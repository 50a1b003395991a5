// Reading the mail journal at a start when a damaged record comes before a large message
// made of bytes laid out as record heads (what a hostile client would send): the time to
// read it, by the message's size. Reading after damage looks for the journal's identifier,
// so the time grows with the size alone. Then the same for a journal of the earlier layout
// whose damaged record holds the message, damaged in its body or in its size: the count of
// the records lost behind it takes checksums for a few passes over the file at the most.
//   journal_read_bench [MB,...]   (default 1,2,8,32,100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/store/JournalFormat.h"
#include "engine/store/JournalReader.h"

using namespace JournalFormat;

namespace {

// A record of a new mail with a message of Size bytes (the record is valid).
std::string NewMailRecord(uint64_t ID, const std::string& Message) {
  TMailRecord R;
  R.ID = "1";
  R.MailFrom = "<a@x.example>";
  R.Recipient = "<b@x.example>";
  uint8_t Buf[MailRecordSize];
  WriteMailRecord(R, Buf);
  std::string Body;
  PutU32(Body, 1);
  Body.append(reinterpret_cast<const char*>(Buf), MailRecordSize);
  PutU32(Body, uint32_t(Message.size()));
  PutU32(Body, NoText);
  Body += Message;
  std::string Rec = Head(uint32_t(HeadSize + Body.size() + 4), ID, joNew, 0) + Body;
  PutU32(Rec, Crc32(Rec.data(), Rec.size()));
  return Rec;
}

// A journal of the earlier layout: a mail, a mail whose message is made of heads that each
// claim the rest of it (the layout of each fits: each costs a checksum), a mail; the second
// record damaged at Flip.
std::string LegacyJournal(int MB, size_t Flip) {
  const uint32_t Epoch = 7;
  auto Record = [&](const std::string& Message) {
    std::string Body;
    PutU32(Body, 1);
    Body.append(MailRecordSize, '\0');
    Body[4] = 1;
    Body[5] = '1';
    PutU32(Body, uint32_t(Message.size()));
    PutU32(Body, NoText);
    Body += Message;
    std::string Rec;
    PutU32(Rec, uint32_t(LegacyHeadSize + Body.size() + 4));
    PutU32(Rec, Epoch);
    Rec += char(joNew);
    Rec += char(0);
    Rec += Body;
    PutU32(Rec, Crc32(Rec.data(), Rec.size()));
    return Rec;
  };
  const size_t Fake = LegacyHeadSize + 4 + MailRecordSize + 8;
  std::string Bait((size_t(MB) << 20) / Fake * Fake, '\0');
  for (size_t At = 0; At < Bait.size(); At += Fake) {
    std::string H;
    PutU32(H, uint32_t(Bait.size() - At));
    PutU32(H, Epoch);
    H += char(joNew);
    H += char(0);
    PutU32(H, 1);
    Bait.replace(At, H.size(), H);
    std::string Sizes;
    PutU32(Sizes, uint32_t(Bait.size() - At - Fake - 4));
    PutU32(Sizes, NoText);
    Bait.replace(At + Fake - 8, 8, Sizes);
  }
  std::string J(LegacyMagic, 8);
  PutU32(J, Epoch);
  PutU32(J, Crc32(J.data(), J.size()));
  J += Record("Subject: first\r\n\r\nhi\r\n");
  const size_t Second = J.size();
  J += Record(Bait);
  J[Second + Flip] ^= 0x10;
  J += Record("Subject: last\r\n\r\nhi\r\n");
  J.resize(J.size() + (64 << 10), '\0');
  return J;
}

double ReadMs(const std::string& J, TJournalRead& R) {
  const auto Start = std::chrono::steady_clock::now();
  R = ReadJournal(J);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> Sizes = {1, 2, 8, 32, 100};
  if (argc > 1) {
    Sizes.clear();
    std::stringstream In(argv[1]);
    for (std::string S; std::getline(In, S, ',');) Sizes.push_back(std::atoi(S.c_str()));
  }
  const uint64_t ID = NewJournalID();
  std::printf("%10s %12s %12s %10s\n", "message", "journal", "read (ms)", "MB/s");
  for (int MB : Sizes) {
    // Heads that claim the rest of the message, with another identifier (a client cannot
    // know the journal's), one after the other.
    std::string Bait;
    const std::string Candidate = Head(uint32_t(size_t(MB) << 20), 0x4141414141414141ull, joNew, 0);
    while (Bait.size() + Candidate.size() <= size_t(MB) << 20) Bait += Candidate;
    std::string J = HeaderCopy(ID) + HeaderCopy(ID);
    std::string First = NewMailRecord(ID, "Subject: first\r\n\r\nhi\r\n");
    First[HeadSize + 10] ^= 1;  // damaged: the reader must look for the next record
    J += First;
    J += NewMailRecord(ID, Bait);
    J += NewMailRecord(ID, "Subject: last\r\n\r\nhi\r\n");
    J.resize(J.size() + (64 << 10), '\0');
    TJournalRead R;
    const double Ms = ReadMs(J, R);
    if (R.Entries.size() != 2 || R.Damage.size() != 1) std::printf("unexpected: %zu entries\n", R.Entries.size());
    std::printf("%7d MB %9.1f MB %12.1f %10.0f\n", MB, double(J.size()) / (1 << 20), Ms,
                double(J.size()) / (1 << 20) / (Ms / 1000));
  }
  std::printf("\nearlier layout\n%10s %12s %16s %16s\n", "message", "journal", "body (ms)", "size (ms)");
  for (int MB : Sizes) {
    const std::string Body = LegacyJournal(MB, LegacyHeadSize + 10), Size = LegacyJournal(MB, 3);
    TJournalRead R1, R2;
    const double BodyMs = ReadMs(Body, R1), SizeMs = ReadMs(Size, R2);
    for (const TJournalRead* R : {&R1, &R2})
      if (R->Entries.size() != 1 || R->Damage.size() != 1)
        std::printf("unexpected: %zu entries, %zu damaged places\n", R->Entries.size(), R->Damage.size());
    std::printf("%7d MB %9.1f MB %16.1f %16.1f\n", MB, double(Body.size()) / (1 << 20), BodyMs, SizeMs);
  }
  return 0;
}
