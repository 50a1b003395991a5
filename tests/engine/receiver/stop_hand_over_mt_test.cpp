// A stop while a message is being handed to the store: the store's answer still reaches the
// client before its connection closes (a mail kept without its 250 would be sent again by
// the client and delivered twice), while every other connection is cut at once and no
// connection starts anything new.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "engine/settings/VexaBase.h"
#include "support/ReceiverFixture.h"

namespace {

// Holds every mail handed to it until the test opens the gate, as a slow disk would; then
// keeps it, or refuses it as a full disk does.
class TGateStore : public TRecordingStore {
public:
  std::atomic<bool> Full{false};

  bool AddMail(TMailData& Mail) override {
    {
      std::unique_lock<std::mutex> L(FLock);
      ++FEntered;
      FChanged.notify_all();
      FChanged.wait(L, [this] { return FOpen; });
    }
    if (Full) throw EVexaMailStoreFull();
    return TRecordingStore::AddMail(Mail);
  }
  bool WaitEntered(int N) {
    std::unique_lock<std::mutex> L(FLock);
    return FChanged.wait_for(L, std::chrono::seconds(5), [&] { return FEntered >= N; });
  }
  void Open() {
    std::lock_guard<std::mutex> L(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void Shut() {
    std::lock_guard<std::mutex> L(FLock);
    FOpen = false;
    FEntered = 0;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FEntered = 0;
  bool FOpen = false;
};

class StopHandOver : public TReceiverFixture {
protected:
  TGateStore Gate;
  TMailStore& ReceiverStore() override { return Gate; }
  void TearDown() override {
    Gate.Open();
    TReceiverFixture::TearDown();
  }

  // MAIL, RCPT, DATA and a short message, without its end line.
  void UpToTheEnd(TLineClient& C) {
    EXPECT_EQ("250 Sender s@x.y OK", C.Cmd("MAIL FROM:<s@x.y>"));
    EXPECT_EQ("250 Message will be forwarded to r@x.y", C.Cmd("RCPT TO:<r@x.y>"));
    EXPECT_EQ(0u, C.Cmd("DATA").find("354 "));
    C.Send("Subject: stop");
    C.Send("");
    C.Send("body");
  }
};

}  // namespace

TEST_F(StopHandOver, AMessageInTheStoreIsAnsweredBeforeItsConnectionCloses) {
  struct TCase {
    const char* Name;
    bool Full;
    const char* Answer;
  };
  const TCase Cases[] = {
      {"kept", false, "250 OK"},
      {"refused", true, "452 Can not save mail. Insufficient storage!"},
  };
  SMTPMaxConnections = 10;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const size_t Kept = Gate.Mails().size();
    Gate.Full = Case.Full;
    Gate.Shut();
    Receiver->Start();
    auto Handing = Client(), InData = Client(), Idle = Client();
    UpToTheEnd(Handing);
    // A command sent right behind the end line is never read once the stop has begun.
    Handing.Conn().Write(std::string(".\r\nNOOP\r\n"));
    ASSERT_TRUE(Gate.WaitEntered(1));
    UpToTheEnd(InData);
    auto Stop = std::async(std::launch::async, [&] { Receiver->Stop(); });
    // The others are cut while the store still holds the message.
    EXPECT_EQ("<closed>", InData.Read());
    EXPECT_EQ("<closed>", Idle.Read());
    EXPECT_EQ(std::future_status::timeout, Stop.wait_for(std::chrono::milliseconds(100)));
    Gate.Open();
    EXPECT_EQ(Case.Answer, Handing.Read());
    EXPECT_EQ("<closed>", Handing.Read());
    Stop.get();
    EXPECT_EQ(Case.Full ? 0u : 1u, Gate.Mails().size() - Kept);
    EXPECT_EQ(0u, Receiver->Server.ConnectionCount());
  }
}

TEST_F(StopHandOver, AHandOverThatOutlastsTheWaitIsCut) {
  Receiver->Start();
  auto Handing = Client();
  UpToTheEnd(Handing);
  Handing.Send(".");
  ASSERT_TRUE(Gate.WaitEntered(1));
  auto Stop = std::async(std::launch::async, [&] { Receiver->Stop(); });
  // Cut after the stop's wait (3 s, within the read's 5), the store still holding it.
  EXPECT_EQ("<closed>", Handing.Read());
  Gate.Open();
  Stop.get();
  EXPECT_EQ(0u, Receiver->Server.ConnectionCount());
}
