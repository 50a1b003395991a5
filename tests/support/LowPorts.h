#pragma once
// Servers of a test on ports below 1024: the program asks DNS servers on port 53 and a
// domain's exchangers on port 25, so a test of it that stands in for them needs those ports.
// Root has them anywhere; another user has them in the network of its own that
// quillon-test-netns gives it, and nowhere else. Where the ports are closed, such a test is
// skipped, with one line that says why, before anything of it runs.
//
//   TEST(Suite, Name) { SKIP_WITHOUT_LOW_PORTS(); TScriptedSmtpPeer Mx("", 25); ... }
//   void QtTestFunction() { QSKIP_WITHOUT_LOW_PORTS(); TLoopbackDNS Dns; ... }
//   class Suite : public TLowPortTest { TLoopbackDNS Dns; ... };   // every test of a fixture
#include <gtest/gtest.h>

#include <string>

// "" where a server of this test may bind a port below 1024; else why not, in one line that
// is the same for every test of the run.
const std::string& LowPortsClosed();

// Skips the test at hand with that line where the ports are closed: true then.
bool SkipWithoutLowPorts();
// The same at the start of a test's body, which it then leaves.
#define SKIP_WITHOUT_LOW_PORTS() \
  if (SkipWithoutLowPorts()) return
// The same in a Qt Test function.
#define QSKIP_WITHOUT_LOW_PORTS() \
  if (!LowPortsClosed().empty()) QSKIP(LowPortsClosed().c_str())

// The base of a fixture whose members are such servers: the skip is taken in its constructor,
// before the members are made, and a loopback server made for a test that is skipped already
// stays down (see TLoopbackServer, TLoopbackDNS); gtest then runs neither SetUp nor the test.
// A derived constructor that does more than fill its members in returns when IsSkipped().
class TLowPortTest : public ::testing::Test {
protected:
  TLowPortTest() { SkipWithoutLowPorts(); }
};
