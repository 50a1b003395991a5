#pragma once
// Who holds a port that a test's own server was refused, for the test's failure message.
#include <string>

enum class TTransport { Tcp, Udp };

// The sockets bound to Port in the test's network, each as "smtp-sink (PID 4321) on
// 0.0.0.0:25", joined by ", "; a socket whose process this test may not see is named by its
// owner's uid. "no socket in /proc/net" when there is none.
std::string PortHolders(int Port, TTransport Transport = TTransport::Tcp);
// Why a server of the test could not have Address:Port, in one line: the port, its holders,
// and, when the test runs in the machine's network rather than one of its own (see
// quillon-test-netns), why.
std::string RefusedPort(const std::string& Address, int Port, TTransport Transport = TTransport::Tcp);
