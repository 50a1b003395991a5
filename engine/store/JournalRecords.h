#pragma once
// What the readers of both journal layouts share: a record's fields checked against its
// size, its closing checksum, its entries, and the reader of the earlier layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/store/JournalReader.h"

namespace JournalRecords {

// The fields behind a record's head (at B) agree with its size (Size bytes are there).
bool LayoutFits(const uint8_t* R, uint64_t Size, uint8_t Op, uint8_t List, size_t B);
// The record's last four bytes are the checksum of the bytes before them.
bool CheckedEnd(const uint8_t* R, uint64_t Size);
// The entries of a valid record whose body starts at B.
void DecodeRecord(const uint8_t* R, uint8_t Op, uint8_t List, size_t B, std::vector<TJournalEntry>& Entries);
// The end of the bytes that are not zero, from Pos.
size_t LastNonZero(const uint8_t* P, size_t Pos, size_t End);

// A journal of the earlier layout, its header already checked.
TJournalRead ReadLegacy(const uint8_t* P, size_t End);

}  // namespace JournalRecords
