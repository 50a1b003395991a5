/*
 * Tests TVexaDNSFile, the on-disk MX cache. It is built over a fresh index file and data file in
 * the test data folder and answers its misses from a loopback DNS server; the DNSTestFiles helpers
 * then read the raw bytes of both files. Reopen drops the current instance and builds a new one
 * over the same files. Many tests therefore store entries, inspect or damage the files while no
 * instance holds them, reopen, and check what survives. Query counts before and after a lookup
 * tell a disk hit from a new question, and TFailingDisk is handed in where opens, reads or writes
 * must fail.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DNSTestFiles.h"
#include "engine/dns/DNSFile.h"
#include "engine/settings/VexaBase.h"
#include "support/LoopbackDNS.h"
#include "support/LowPorts.h"
#include "support/TestEnv.h"

using namespace dnstest;

namespace {

using K = TLoopbackDNS::TReplyKind;

std::vector<std::string> Hosts(const TDNSDomainRecord& D) {
  std::vector<std::string> Out;
  for (auto* MX = D.FirstMX; MX; MX = MX->Next) Out.push_back(MX->Host);
  return Out;
}

std::vector<std::string> Names(const std::vector<TDNSCacheEntry>& E) {
  std::vector<std::string> Out;
  for (const auto& X : E) Out.push_back(X.Domain);
  return Out;
}

class DNSFileTest : public ::testing::Test {
protected:
  DNSFileTest() {
    std::filesystem::create_directories(Dir);
    // Every test except the one AsksNoServer names needs the responder. When low ports are
    // unavailable the test is skipped before any file is opened, so File stays null.
    if (!AsksNoServer()) {
      if (SkipWithoutLowPorts()) return;
      Responder = std::make_unique<TLoopbackDNS>();
      TLoopbackDNS::TReply One;
      One.MX = {{10, "mx.default.test"}};
      Dns().SetDefault(One);
    }
    Reopen();
  }
  // The one test here whose file never opens, so that nothing is asked.
  static bool AsksNoServer() {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
           "AFileThatCannotBeOpenedRaisesFromTheConstructor";
  }
  TLoopbackDNS& Dns() { return *Responder; }
  std::string Server() const { return Responder ? Responder->Address() : "127.0.0.1"; }
  void Reopen(int MaxEntries = 512) {
    File.reset();
    File = std::make_unique<TVexaDNSFile>(&Query, MaxEntries, Idx, Dat, Server(), "", 2000);
  }
  void Store(const std::vector<std::string>& Domains) {
    for (const auto& D : Domains) ASSERT_TRUE(File->Lookup(D, 0)) << D;
  }

  TTestEnv Env;
  std::string Dir = Env.DataHome() + "dns/";
  std::string Idx = Dir + "DNSCache.idx";
  std::string Dat = Dir + "DNSCache.dat";
  std::unique_ptr<TLoopbackDNS> Responder;  // on port 53
  TVexaDNSQuery Query{1};
  std::unique_ptr<TVexaDNSFile> File;
};

}  // namespace

TEST_F(DNSFileTest, NewFilesHoldExactlyTheirHeaders) {
  uint16_t V[4];
  GetFileVersion(V[0], V[1], V[2], V[3]);
  const std::string I = ReadAll(Idx), D = ReadAll(Dat);
  // A new index is 34 bytes: an 8-byte tag, four 16-bit version parts at 8 to 15, its own header
  // size at 16, then four zeroed 32-bit fields at 18, 22, 26 and 30. The data header is 30 bytes
  // and ends in three such fields: free head, in use and allocated.
  ASSERT_EQ(I.size(), 34u);
  ASSERT_EQ(D.size(), 30u);
  EXPECT_EQ(I.substr(0, 8), "VexaDIdx");
  EXPECT_EQ(D.substr(0, 8), "VexaDDat");
  for (int K = 0; K < 4; ++K) {
    EXPECT_EQ(U16(I, 8 + 2 * K), V[K]);
    EXPECT_EQ(U16(D, 8 + 2 * K), V[K]);
  }
  EXPECT_EQ(U16(I, 16), 34);
  EXPECT_EQ(U16(D, 16), 30);
  EXPECT_EQ(I.substr(18), std::string(16, '\0'));
  EXPECT_EQ(D.substr(18), std::string(12, '\0'));
}

TEST_F(DNSFileTest, SearchProbes) {
  // Search returns the 1-based position of a stored name and 0 when the name would go before the
  // first entry. Between entries it returns minus the predecessor's position, and past the last
  // entry minus one more than the count. With only b stored, c gives -2; with five names, i gives
  // -6.
  EXPECT_EQ(File->Search("a"), 0);
  Store({"b"});
  EXPECT_EQ(File->Search("a"), 0);
  EXPECT_EQ(File->Search("b"), 1);
  EXPECT_EQ(File->Search("c"), -2);
  Store({"d", "f", "h", "h\xC3\xA4"});
  // Names compare byte by byte. hz sorts after h but before the name that extends h with high
  // bytes, so it gives -4. A lone 0xC3 byte sorts after every entry and gives -6.
  struct TCase {
    const char* Key;
    int Result;
  } Cases[] = {{"a", 0},  {"b", 1},  {"ba", -1}, {"c", -1},       {"d", 2},  {"e", -2},
               {"f", 3},  {"g", -3}, {"h", 4},   {"h\xC3\xA4", 5}, {"hz", -4}, {"i", -6}, {"\xC3", -6}};
  for (const auto& C : Cases) EXPECT_EQ(File->Search(C.Key), C.Result) << C.Key;
  // A name of only spaces is rejected with EVexaDNSSearchError instead of being given a position.
  try {
    File->Search("  ");
    FAIL();
  } catch (const EVexaDNSSearchError& E) {
    EXPECT_STREQ(E.what(), "Invalid DomainName");
  }
}

TEST_F(DNSFileTest, RecordsAreWrittenByteForByteAndReadBackAfterReopening) {
  // Two exchangers share preference 10 so the order of equal preferences can be seen both as
  // returned and as read back after reopening.
  Dns().SetMX("mixed.test", {{10, "A.mixed.test"}, {10, "B.mixed.test"}, {5, "c.mixed.test"}});
  const TDateTime Before = Now();
  TDNSDomainRecordPtr R = File->Lookup("MiXed.TEST", 0);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->Domain, "mixed.test");
  EXPECT_EQ(Hosts(*R), (std::vector<std::string>{"c.mixed.test", "A.mixed.test", "B.mixed.test"}));
  EXPECT_EQ(Dns().Questions().at(0).Name, "mixed.test");

  const std::string I = ReadAll(Idx), D = ReadAll(Dat);
  // One stored domain adds one 282-byte index record and one 263-byte data record per exchanger,
  // three here.
  ASSERT_EQ(I.size(), 34u + 282u);
  ASSERT_EQ(D.size(), 30u + 3 * 263u);
  EXPECT_EQ(I32(I, 18), 1);  // ChainHead
  EXPECT_EQ(I32(I, 22), 0);  // FreeHead
  EXPECT_EQ(I32(I, 26), 1);  // InUse
  EXPECT_EQ(I32(I, 30), 1);  // Allocated
  // Index record layout: record number at 0, next link in the chain at 4, and a 256-byte name
  // field at 8 that is zero past its first 11 bytes. Then come the lookup time as a double at 264,
  // a zero byte at 272, the used flag at 273, the first data record at 274 and the exchanger count
  // at 278, for 282 bytes in all.
  const size_t At = IndexRec(1);
  EXPECT_EQ(I32(I, At), 1);
  EXPECT_EQ(I32(I, At + 4), 0);
  EXPECT_EQ(Name(I, At + 8), "mixed.test");
  EXPECT_EQ(I.substr(At + 8 + 11, 245), std::string(245, '\0'));
  EXPECT_GE(F64(I, At + 264), Before);
  EXPECT_EQ(F64(I, At + 264), R->LookupTime);
  EXPECT_EQ(I[At + 272], 0);
  EXPECT_EQ(I[At + 273], 1);
  EXPECT_EQ(I32(I, At + 274), 3);  // FirstData: the exchanger written last
  EXPECT_EQ(I32(I, At + 278), 3);
  // Data records in memory order, each pointing at the one written before it.
  EXPECT_EQ(I32(D, 18), 0);
  EXPECT_EQ(I32(D, 22), 3);
  EXPECT_EQ(I32(D, 26), 3);
  const char* Want[3] = {"c.mixed.test", "A.mixed.test", "B.mixed.test"};
  const uint16_t Pref[3] = {5, 10, 10};
  // Each 263-byte data record holds a 256-byte name field, the preference as 16 bits at 256, a
  // byte set to 1 at 258 and the link at 259. Record 1 ends the chain with link 0.
  for (int N = 1; N <= 3; ++N) {
    EXPECT_EQ(Name(D, DataRec(N)), Want[N - 1]);
    EXPECT_EQ(U16(D, DataRec(N) + 256), Pref[N - 1]);
    EXPECT_EQ(D[DataRec(N) + 258], 1);
    EXPECT_EQ(I32(D, DataRec(N) + 259), N - 1);
  }

  Reopen();
  ASSERT_EQ(Names(File->GetEntries()), std::vector<std::string>{"mixed.test"});
  TDNSDomainRecordPtr Again = File->Lookup("MIXED.test", 0);
  ASSERT_TRUE(Again);
  EXPECT_EQ(Dns().QueryCount(), 1);  // answered from disk
  // Equal preferences come back reversed: the chain runs from the last one written.
  EXPECT_EQ(Hosts(*Again), (std::vector<std::string>{"c.mixed.test", "B.mixed.test", "A.mixed.test"}));
  EXPECT_EQ(Again->LookupTime, R->LookupTime);
  EXPECT_EQ(Again->MXCount, 3);
  EXPECT_EQ(Again->RecNo, 1);
}

TEST_F(DNSFileTest, DeleteSearchesTheNameAsGiven) {
  Store({"Upper.Test"});
  // The stored name is lower case and Delete does not lower its argument, so this call finds
  // nothing and leaves the entry.
  File->Delete("Upper.Test");
  EXPECT_EQ(Names(File->GetEntries()), std::vector<std::string>{"upper.test"});
  File->Delete("upper.test");
  EXPECT_TRUE(File->GetEntries().empty());
  // An empty name raises the same search error that Search gives for blank names.
  EXPECT_THROW(File->Delete(""), EVexaDNSSearchError);
}

TEST_F(DNSFileTest, AnswersWithoutExchangersOrWithoutAnyAnswerAreNotStored) {
  TLoopbackDNS::TReply OnlyA;
  OnlyA.A = {"127.0.0.7"};
  Dns().Set("a-only.test", OnlyA);
  Dns().SetKind("nx.test", K::NXDomain);
  // An address-only answer still yields a record with no exchangers, but neither it nor the
  // NXDOMAIN reply adds a byte to either file.
  TDNSDomainRecordPtr R = File->Lookup("a-only.test", 0);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->MXCount, 0);
  EXPECT_EQ(File->Lookup("nx.test", 0), nullptr);
  EXPECT_TRUE(File->GetEntries().empty());
  EXPECT_EQ(ReadAll(Idx).size(), 34u);
  EXPECT_EQ(ReadAll(Dat).size(), 30u);
  // Nothing was learned, so each lookup asks again.
  EXPECT_EQ(File->Lookup("nx.test", 0), nullptr);
  // Three questions: one for the address-only domain and two for the unknown domain.
  EXPECT_EQ(Dns().QueryCount(), 3);
}

TEST_F(DNSFileTest, PrimaryTimeOutFallsBackToTheSecondary) {
  TLoopbackDNS Second;
  Second.SetMX("fallback.test", {{10, "mx.fallback.test"}});
  Dns().SetKind("fallback.test", K::Silent);
  // The new instance gets a 300 ms timeout and a real secondary. The primary stays silent for this
  // domain, so the answer can only come from the secondary once the primary times out.
  File = std::make_unique<TVexaDNSFile>(&Query, 512, Idx, Dat, Server(), Second.Address(), 300);
  TDNSDomainRecordPtr R = File->Lookup("fallback.test", 0);
  ASSERT_TRUE(R);
  EXPECT_EQ(Hosts(*R), std::vector<std::string>{"mx.fallback.test"});
  EXPECT_EQ(Dns().QueryCount(), 1);
  EXPECT_EQ(Second.QueryCount(), 1);
  EXPECT_EQ(Names(File->GetEntries()), std::vector<std::string>{"fallback.test"});
  // New servers take over at once; a stopped cache still answers hits but stores nothing.
  TLoopbackDNS Third;
  Third.SetMX("third.test", {{1, "mx.third.test"}});
  File->SetDNSServers(Third.Address(), "");
  EXPECT_TRUE(File->Lookup("third.test", 0));
  File->Stop();
  EXPECT_TRUE(File->Lookup("fallback.test", 0));
  // A miss after Stop returns null without storing, so only fallback.test and third.test are
  // listed.
  EXPECT_EQ(File->Lookup("other.test", 0), nullptr);
  EXPECT_EQ(File->GetEntries().size(), 2u);
}

TEST_F(DNSFileTest, DeletedRecordsAreReusedAndFilesNeverShrink) {
  // b.test has two exchangers, so the three domains use four data records: one each for a and c,
  // two for b.
  Dns().SetMX("b.test", {{10, "mx1.b.test"}, {20, "mx2.b.test"}});
  Store({"a.test", "b.test", "c.test"});
  const auto Before = File->GetEntries();
  const size_t IdxSize = ReadAll(Idx).size(), DatSize = ReadAll(Dat).size();

  File->Delete("a.test");  // the first of the chain
  // Deleting the chain's first entry moves ChainHead to its successor, b here and then c.
  EXPECT_EQ(File->GetIndexHeader().ChainHead, Before[1].RecNo);
  File->Delete("b.test");
  EXPECT_EQ(File->GetIndexHeader().ChainHead, Before[2].RecNo);
  // Only c is left, with one index record and one data record in use, while both files keep their
  // length.
  EXPECT_EQ(File->GetIndexHeader().InUse, 1);
  EXPECT_EQ(File->GetDataHeader().InUse, 1);
  EXPECT_EQ(ReadAll(Idx).size(), IdxSize);
  EXPECT_EQ(ReadAll(Dat).size(), DatSize);

  Dns().SetMX("d.test", {{10, "mx1.d.test"}, {20, "mx2.d.test"}, {30, "mx3.d.test"}});
  Store({"d.test"});
  // The last record freed is reused first, and the three freed data records carry d.
  EXPECT_EQ(File->GetEntries().back().RecNo, Before[1].RecNo);
  EXPECT_EQ(File->GetDataHeader().Allocated, 4);
  EXPECT_EQ(ReadAll(Idx).size(), IdxSize);
  EXPECT_EQ(ReadAll(Dat).size(), DatSize);

  Reopen();
  EXPECT_EQ(Names(File->GetEntries()), (std::vector<std::string>{"c.test", "d.test"}));
  TDNSDomainRecordPtr D = File->Lookup("d.test", 0);
  ASSERT_TRUE(D);
  EXPECT_EQ(Hosts(*D), (std::vector<std::string>{"mx1.d.test", "mx2.d.test", "mx3.d.test"}));
}

// The oldest entry sits in the middle of the names, in front of where the new one goes:
// the chain must stay sorted after the eviction.
TEST_F(DNSFileTest, FullCacheEvictsTheOldestAndReusesItsRecord) {
  auto Nm = [](int I) {
    char B[16];
    snprintf(B, sizeof B, "d%03d.test", I);
    return std::string(B);
  };
  // d100 is stored first and takes index record 1. The 511 names stored next fill the cache to its
  // 512 entries.
  Store({Nm(100)});
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // lookup times count milliseconds
  for (int I = 0; I < 512; ++I)
    if (I != 100) Store({Nm(I)});
  ASSERT_EQ(File->GetEntries().size(), 512u);
  // d300x.test sorts between d300.test and d301.test (dot before x, then 0 before 1), so it goes
  // well behind the evicted d100.
  Store({"d300x.test"});
  auto E = File->GetEntries();
  ASSERT_EQ(E.size(), 512u);
  EXPECT_EQ(File->GetIndexHeader().InUse, 512);
  EXPECT_EQ(File->GetIndexHeader().Allocated, 512);
  EXPECT_TRUE(std::is_sorted(E.begin(), E.end(), [](auto& A, auto& B) { return A.Domain < B.Domain; }));
  // With d100 gone, its predecessor d099 is the 100th entry, so Search returns -100.
  EXPECT_EQ(File->Search(Nm(100)), -100);
  const int At = File->Search("d300x.test");
  ASSERT_GT(At, 0);
  EXPECT_EQ(E[At - 1].RecNo, 1);  // the record of d100

  Reopen();
  // After reopening, the same 512 names remain, and both the new name and an old one are answered
  // without a question.
  EXPECT_EQ(Names(File->GetEntries()), Names(E));
  const int Asked = Dns().QueryCount();
  EXPECT_TRUE(File->Lookup("d300x.test", 0));
  EXPECT_TRUE(File->Lookup(Nm(511), 0));
  EXPECT_EQ(Dns().QueryCount(), Asked);
}

// Damaged files never hang or crash the cache: every walk ends, what cannot be read is
// left out, and the cache keeps working (and stays consistent) afterwards.
TEST_F(DNSFileTest, DamagedFilesStillOpenAndWork) {
  using TList = std::vector<std::string>;
  const TList All = {"a.test", "b.test", "c.test"};
  struct TCase {
    const char* What;
    std::function<void(const std::string& Idx, const std::string& Dat)> Damage;
    TList Left;
  };
  // Each case stores a, b and c, which take index records 1, 2 and 3 in chain order, then damages
  // the closed files and lists the names that must survive. A link back to a record already
  // visited ends the walk. A chain head or link beyond Allocated, or a record not marked used,
  // drops that record and the rest. Counts too large for the file do not hide readable entries.
  const std::vector<TCase> Cases = {
      {"chain loops back to its head", [](auto& I, auto&) { Patch32(I, IndexRec(3) + 4, 1); }, All},
      {"record links to itself", [](auto& I, auto&) { Patch32(I, IndexRec(1) + 4, 1); }, {"a.test"}},
      {"chain head beyond Allocated", [](auto& I, auto&) { Patch32(I, 18, 999); }, {}},
      {"link beyond Allocated", [](auto& I, auto&) { Patch32(I, IndexRec(2) + 4, 50); }, {"a.test", "b.test"}},
      {"free record inside the chain", [](auto& I, auto&) { Patch32(I, IndexRec(2) + 273, 0); }, {"a.test"}},
      {"InUse far beyond the file", [](auto& I, auto&) { Patch32(I, 26, 1000000000); }, All},
      {"Allocated far beyond the file", [](auto& I, auto&) { Patch32(I, 30, 0x7fffffff); }, All},
      {"index free list at a record in use", [](auto& I, auto&) { Patch32(I, 22, 2); }, All},
      {"data chain loops", [](auto&, auto& D) { Patch32(D, DataRec(1) + 259, 1); }, All},
      {"data Allocated far beyond the file", [](auto&, auto& D) { Patch32(D, 26, 0x7fffffff); }, All},
      {"index shorter than its header", [](auto& I, auto&) { WriteAll(I, ReadAll(I).substr(0, 10)); }, {}},
      {"data shorter than its header", [](auto&, auto& D) { WriteAll(D, "Vexa"); }, {}},
      {"data file missing", [](auto&, auto& D) { std::filesystem::remove(D); }, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    File.reset();
    // Removing the index starts each case from an empty cache, so z.test from the previous case is
    // not carried over.
    std::filesystem::remove(Idx);
    Reopen();
    Store(All);
    File.reset();
    C.Damage(Idx, Dat);
    ASSERT_NO_THROW(Reopen());
    EXPECT_EQ(Names(File->GetEntries()), C.Left);
    // The in-use count must equal the entries actually read, so a damaged count in the header does
    // not survive reopening.
    EXPECT_EQ(File->GetIndexHeader().InUse, static_cast<int>(C.Left.size()));
    const int Asked = Dns().QueryCount();
    for (const auto& D : C.Left) EXPECT_TRUE(File->Lookup(D, 0)) << D;
    EXPECT_EQ(Dns().QueryCount(), Asked);
    // Storing z.test after the damage checks that the damaged free lists and counts hand out no
    // record still in use. After reopening, every survivor must still be listed and found next to
    // z.
    Store({"z.test"});
    Reopen();
    TList Want = C.Left;
    Want.push_back("z.test");
    EXPECT_EQ(Names(File->GetEntries()), Want);
    for (const auto& D : Want) EXPECT_TRUE(File->Lookup(D, 0)) << D;
  }
}

TEST_F(DNSFileTest, LoopingDataFreeListIsCutBeforeItHandsOutARecordTwice) {
  // x's two exchangers take data records 1 and 2. y needs three, one more than the free list holds
  // after x is deleted.
  Dns().SetMX("x.test", {{10, "mx1.x.test"}, {20, "mx2.x.test"}});
  Dns().SetMX("y.test", {{10, "mx1.y.test"}, {20, "mx2.y.test"}, {30, "mx3.y.test"}});
  Store({"x.test"});
  File->Delete("x.test");  // free list 2 -> 1
  ASSERT_EQ(File->GetDataHeader().FreeHead, 2);
  File.reset();
  Patch32(Dat, DataRec(1) + 259, 2);  // 1 -> 2: a loop
  Reopen();
  // Following the loop would hand record 2 out twice and let one of y's exchangers overwrite
  // another. The three distinct hosts read back below show the loop was cut.
  Store({"y.test"});
  Reopen();
  TDNSDomainRecordPtr Y = File->Lookup("y.test", 0);
  ASSERT_TRUE(Y);
  EXPECT_EQ(Hosts(*Y), (std::vector<std::string>{"mx1.y.test", "mx2.y.test", "mx3.y.test"}));
}

// Found by fuzzing: a damaged count of data records in use at the edge of its range
// overflowed when a domain's exchangers were freed.
TEST_F(DNSFileTest, DamagedDataCountStaysInRange) {
  Dns().SetMX("x.test", {{10, "mx1.x.test"}, {20, "mx2.x.test"}});
  // Each value goes into the data header's in-use count at offset 22. Deleting x then subtracts
  // its two records and storing x adds two back, which is where the two extremes would leave the
  // 32-bit range.
  for (const int32_t Damaged : {INT32_MIN, INT32_MAX, -5}) {
    SCOPED_TRACE(Damaged);
    File.reset();
    std::filesystem::remove(Idx);
    Reopen();
    Store({"x.test"});
    File.reset();
    Patch32(Dat, 22, Damaged);
    Reopen();
    File->Delete("x.test");
    Store({"x.test"});
    const TDNSDataHeader H = File->GetDataHeader();
    EXPECT_GE(H.InUse, 0);
    EXPECT_LE(H.InUse, H.Allocated);
  }
}

// A damaged free list that leads into a domain's exchanger chain must not hand that record
// out again: the domain would get the next domain's exchanger.
TEST_F(DNSFileTest, DataFreeListIntoALiveChainIsCut) {
  // x's exchangers sit in data records 1 and 2, so a free head of 1 points into a live chain. z
  // needs one record and must not take it.
  Dns().SetMX("x.test", {{10, "mx1.x.test"}, {20, "mx2.x.test"}});
  Dns().SetMX("z.test", {{10, "mx.z.test"}});
  Store({"x.test"});
  File.reset();
  Patch32(Dat, 18, 1);  // FreeHead: the first record of x's chain
  Reopen();
  Store({"z.test"});
  Reopen();
  TDNSDomainRecordPtr X = File->Lookup("x.test", 0);
  ASSERT_TRUE(X);
  EXPECT_EQ(Hosts(*X), (std::vector<std::string>{"mx1.x.test", "mx2.x.test"}));
  TDNSDomainRecordPtr Z = File->Lookup("z.test", 0);
  ASSERT_TRUE(Z);
  EXPECT_EQ(Hosts(*Z), std::vector<std::string>{"mx.z.test"});
}


TEST_F(DNSFileTest, FailedWritesAndReadsRaiseTheirErrors) {
  TFailingDisk Disk;
  File.reset();
  // The failing disk handles all file access for this instance, so clearing its fields restores
  // normal reads and writes without reopening.
  File = std::make_unique<TVexaDNSFile>(&Query, 512, Idx, Dat, Server(), "", 2000, &Disk);
  Store({"a.test"});

  Disk.FailWritesOf = Idx;
  try {
    File->Lookup("b.test", 0);
    FAIL();
  } catch (const EVexaDNSIndexFileWriteError& E) {
    EXPECT_STREQ(E.what(), "DNS index file write error");
  }
  EXPECT_EQ(Names(File->GetEntries()), std::vector<std::string>{"a.test"});  // not listed without a record
  Disk.FailWritesOf.clear();
  Store({"b.test"});

  Disk.FailReadsOf = Idx;
  try {
    File->Lookup("c.test", 0);  // behind a.test and b.test: the predecessor cannot be read
    FAIL();
  } catch (const EVexaDNSIndexFileReadError& E) {
    EXPECT_STREQ(E.what(), "Read DNS index file error!");
  }
  EXPECT_EQ(File->Lookup("a.test", 0), nullptr);  // a hit that cannot be read
  Disk.FailReadsOf.clear();
  EXPECT_TRUE(File->Lookup("a.test", 0));

  // Reopened, the files agree with themselves again.
  File.reset();
  // Reopened over the same disk, neither failed store left an entry: only a and b are listed, and
  // d.test can still be added.
  File = std::make_unique<TVexaDNSFile>(&Query, 512, Idx, Dat, Server(), "", 2000, &Disk);
  EXPECT_EQ(Names(File->GetEntries()), (std::vector<std::string>{"a.test", "b.test"}));
  Store({"d.test"});
  for (const auto& D : Names(File->GetEntries())) EXPECT_TRUE(File->Lookup(D, 0)) << D;
  File.reset();  // before the disk it uses
}

TEST_F(DNSFileTest, AFileThatCannotBeOpenedRaisesFromTheConstructor) {
  TFailingDisk Disk;
  // Only the data file fails to open, and the message must name it.
  Disk.FailOpenOf = Dat;
  File.reset();
  try {
    TVexaDNSFile F(&Query, 512, Idx, Dat, Server(), "", 2000, &Disk);
    FAIL();
  } catch (const std::runtime_error& E) {
    EXPECT_NE(std::string(E.what()).find("DNSCache.dat"), std::string::npos) << E.what();
  }
}

TEST_F(DNSFileTest, EntryWhoseChainCannotBeReadIsDroppedAndAskedAgain) {
  using TList = std::vector<std::string>;
  struct TCase {
    const char* What;
    std::function<void(const std::string& Idx, const std::string& Dat)> Damage;
  };
  // Each case damages the first-data field of b's index record, at offset 274, or cuts the data
  // file to its 30-byte header. The index chain stays intact, so b is still listed.
  const std::vector<TCase> Cases = {
      {"first data record beyond Allocated", [](auto& I, auto&) { Patch32(I, IndexRec(2) + 274, 999); }},
      {"no data record at all", [](auto& I, auto&) { Patch32(I, IndexRec(2) + 274, 0); }},
      {"data file cut to its header", [](auto&, auto& D) { WriteAll(D, ReadAll(D).substr(0, 30)); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    File.reset();
    std::filesystem::remove(Idx);
    Reopen();
    Store({"a.test", "b.test", "c.test"});
    File.reset();
    C.Damage(Idx, Dat);
    Reopen();
    ASSERT_EQ(Names(File->GetEntries()), (TList{"a.test", "b.test", "c.test"}));
    const int Asked = Dns().QueryCount();
    // An entry whose chain cannot be read counts as a miss. The server is asked once, and the
    // answer takes b's place in the listing, so the in-use count stays 3.
    TDNSDomainRecordPtr R = File->Lookup("b.test", 0);
    ASSERT_TRUE(R);
    EXPECT_EQ(Hosts(*R), TList{"mx.default.test"});
    EXPECT_EQ(Dns().QueryCount(), Asked + 1);
    // Stored anew in its place: the next lookup is answered from disk, also after reopening.
    EXPECT_EQ(Names(File->GetEntries()), (TList{"a.test", "b.test", "c.test"}));
    Reopen();
    EXPECT_TRUE(File->Lookup("b.test", 0));
    EXPECT_EQ(Dns().QueryCount(), Asked + 1);
    EXPECT_EQ(File->GetIndexHeader().InUse, 3);
  }
}
