/*
 * Explains why a test's server could not bind an address and port. It reads the kernel's socket
 * tables in /proc/net, IPv4 then IPv6, for entries whose local port matches. Each entry's socket
 * inode is then looked up among every process's open descriptors. The result is one
 * comma-separated line naming each holder and its address. A note from the launcher's environment
 * variable says when the test is not running in a network of its own.
 */
#include "support/PortHolders.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {
struct TSocket {
  std::string Address;  // as "0.0.0.0" or "::1"
  std::string Uid;
};

// "0100007F" (the kernel's words of the address, as it prints them) as text.
std::string AddressText(const std::string& Hex) {
  // Starts as "?" so a hex field of any length other than 8 or 32 digits comes back as "?".
  char Text[INET6_ADDRSTRLEN] = "?";
  if (Hex.size() == 8) {
    in_addr A{};
    A.s_addr = static_cast<uint32_t>(std::strtoul(Hex.c_str(), nullptr, 16));
    inet_ntop(AF_INET, &A, Text, sizeof Text);
  } else if (Hex.size() == 32) {
    in6_addr A{};
    for (int Word = 0; Word < 4; ++Word) {
      // Each 8-digit group is one kernel word; its bytes are copied in the machine's memory order,
      // the order the kernel held the word in.
      const uint32_t W = static_cast<uint32_t>(std::strtoul(Hex.substr(Word * 8, 8).c_str(), nullptr, 16));
      for (int B = 0; B < 4; ++B) A.s6_addr[Word * 4 + B] = reinterpret_cast<const uint8_t*>(&W)[B];
    }
    inet_ntop(AF_INET6, &A, Text, sizeof Text);
  }
  return Text;
}

// The sockets on Port in one table of /proc/net, by inode (0 for a connection in TIME_WAIT).
void ReadTable(const std::string& Path, int Port, std::vector<std::pair<std::string, TSocket>>& Found) {
  std::ifstream In(Path);
  std::string Line;
  std::getline(In, Line);  // the heading
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Local, Remote, State, Queues, Timer, Retries, Uid, Timeout, Inode;
    // Lines with fewer than ten fields are skipped.
    if (!(Fields >> Slot >> Local >> Remote >> State >> Queues >> Timer >> Retries >> Uid >> Timeout >> Inode)) continue;
    const size_t Colon = Local.find(':');
    // The port after the colon is hex: port 25 appears as "0019".
    if (Colon == std::string::npos || std::strtol(Local.c_str() + Colon + 1, nullptr, 16) != Port) continue;
    Found.push_back({Inode, {AddressText(Local.substr(0, Colon)), Uid}});
  }
}

// Socket inodes to the processes that hold them: "name (PID n)".
std::map<std::string, std::string> Owners() {
  std::map<std::string, std::string> Result;
  DIR* Proc = opendir("/proc");
  if (!Proc) return Result;
  while (dirent* P = readdir(Proc)) {
    const std::string Pid = P->d_name;
    // Only all-digit entries of /proc are processes.
    if (Pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string Name;
    // Name stays empty when comm cannot be read.
    std::getline(std::ifstream("/proc/" + Pid + "/comm"), Name);
    const std::string FdDir = "/proc/" + Pid + "/fd/";
    DIR* Fds = opendir(FdDir.c_str());
    // Another user's fd folder is often unreadable; its sockets then show in PortHolders as a
    // process of that uid the test cannot see.
    if (!Fds) continue;
    while (dirent* F = readdir(Fds)) {
      char Link[64];
      // readlink adds no terminating NUL, so only the first N bytes of Link are used.
      const ssize_t N = readlink((FdDir + F->d_name).c_str(), Link, sizeof Link - 1);
      // "socket:[" plus "]" is 9 characters, so a link needs at least 10 to hold an inode.
      if (N <= 9) continue;
      const std::string Target(Link, static_cast<size_t>(N));
      // Strips "socket:[" and "]": "socket:[12345]" gives "12345"; emplace keeps the first process
      // found when several share a socket.
      if (Target.rfind("socket:[", 0) == 0) Result.emplace(Target.substr(8, Target.size() - 9), Name + " (PID " + Pid + ")");
    }
    closedir(Fds);
  }
  closedir(Proc);
  return Result;
}
// The sockets bound to Port, joined by ", ".
std::string PortHolders(int Port, TTransport Transport) {
  const std::string Kind = Transport == TTransport::Tcp ? "tcp" : "udp";
  std::vector<std::pair<std::string, TSocket>> Found;
  ReadTable("/proc/net/" + Kind, Port, Found);
  ReadTable("/proc/net/" + Kind + "6", Port, Found);
  if (Found.empty()) return "no socket in /proc/net";
  // /proc is walked only when some socket was found.
  const auto Processes = Owners();
  std::string Text;
  for (const auto& [Inode, S] : Found) {
    std::string Who;
    if (Inode == "0")
      Who = "a closing connection";
    else if (const auto It = Processes.find(Inode); It != Processes.end())
      Who = It->second;
    else
      Who = "a process of uid " + S.Uid + " that this test cannot see";
    if (!Text.empty()) Text += ", ";
    // IPv6 addresses are bracketed, as in "[::1]:25".
    Text += Who + " on " + (S.Address.find(':') != std::string::npos ? "[" + S.Address + "]" : S.Address) + ":" +
            std::to_string(Port);
  }
  return Text;
}
}  // namespace

std::string NotOwnNetwork() {
  const char* Network = std::getenv("QUILLON_TEST_NETNS");
  // The variable is unset when quillon-test-netns did not start the test.
  if (!Network) return "; the test runs in the machine's network (started without quillon-test-netns)";
  if (std::string(Network) != "own") return "; the test runs in " + std::string(Network);
  return "";
}

std::string RefusedPort(const std::string& Address, int Port, TTransport Transport) {
  return (Transport == TTransport::Tcp ? "TCP " : "UDP ") + Address + ":" + std::to_string(Port) +
         " is taken: " + PortHolders(Port, Transport) + NotOwnNetwork();
}

std::string CannotBind(const std::string& Address, int Port, int Error, TTransport Transport) {
  // Only EADDRINUSE is worth a search for holders; any other errno is reported through strerror.
  if (Error == EADDRINUSE) return RefusedPort(Address, Port, Transport);
  return Address + ":" + std::to_string(Port) + ": " + std::strerror(Error) + NotOwnNetwork();
}
