#pragma once
// Who holds a port that a test's own server was refused, for the test's failure message.
#include <string>

enum class TTransport { Tcp, Udp };

// Why a server of the test could not have Address:Port, in one line: the port, the sockets
// bound to it in the test's network (each as "smtp-sink (PID 4321) on 0.0.0.0:25"; one whose
// process the test may not see by its owner's uid), and, when the test runs in the machine's
// network rather than one of its own (see quillon-test-netns), why.
std::string RefusedPort(const std::string& Address, int Port, TTransport Transport = TTransport::Tcp);
// A bind of Address:Port that failed with Error (an errno): RefusedPort's line when the port
// is taken, else the address and the error (with why the test has no network of its own,
// where it has none: a port below 1024, say, that only such a network opens to a user).
std::string CannotBind(const std::string& Address, int Port, int Error, TTransport Transport = TTransport::Tcp);
// Where the test runs when that is not a network of its own, as "; the test runs in ..."
// (the launcher's reason), else "".
std::string NotOwnNetwork();
