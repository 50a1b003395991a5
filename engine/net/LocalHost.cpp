/*
 * Answers questions about the machine from the system: gethostname gives the name and getifaddrs
 * the interface addresses. IsLocalClient parses both addresses into one IPv6 form and first tries
 * the cheap tests (loopback, equal to the connected address). Only then does it walk the interface
 * list.
 */
#include "engine/net/LocalHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
// IPv4 addresses are compared in their IPv4-mapped IPv6 form, so that "127.0.0.1" and
// "::ffff:127.0.0.1" are one address.
in6_addr Mapped(const in_addr& V4) {
  in6_addr A{};
  A.s6_addr[10] = A.s6_addr[11] = 0xff;
  std::memcpy(&A.s6_addr[12], &V4, 4);
  return A;
}

// False when Text is no address.
bool ParseAddress(const std::string& Text, in6_addr& A) {
  in_addr V4;
  // IPv4 is tried first, so a dotted quad is stored in mapped form and compares equal to the
  // mapped IPv6 text of the same address.
  if (inet_pton(AF_INET, Text.c_str(), &V4) == 1) {
    A = Mapped(V4);
    return true;
  }
  return inet_pton(AF_INET6, Text.c_str(), &A) == 1;
}

bool SameAddress(const in6_addr& A, const in6_addr& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

bool IsMachineAddress(const in6_addr& A) {
  ifaddrs* List = nullptr;
  // If the interface list cannot be read, no address counts as the machine's.
  if (getifaddrs(&List) != 0) return false;
  bool Found = false;
  for (ifaddrs* I = List; I && !Found; I = I->ifa_next) {
    if (!I->ifa_addr) continue;
    if (I->ifa_addr->sa_family == AF_INET)
      Found = SameAddress(A, Mapped(reinterpret_cast<sockaddr_in*>(I->ifa_addr)->sin_addr));
    else if (I->ifa_addr->sa_family == AF_INET6)
      Found = SameAddress(A, reinterpret_cast<sockaddr_in6*>(I->ifa_addr)->sin6_addr);
  }
  freeifaddrs(List);
  return Found;
}
}  // namespace

std::string GetLocalHostName() {
  char Buf[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator even when the name is cut; a
  // failed call yields "localhost".
  if (gethostname(Buf, sizeof Buf - 1) != 0) return "localhost";
  return Buf;
}

std::vector<std::string> GetLocalIPv4Addresses() {
  std::vector<std::string> R;
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return R;
  for (ifaddrs* I = List; I; I = I->ifa_next) {
    if (!I->ifa_addr || I->ifa_addr->sa_family != AF_INET) continue;
    char Buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(I->ifa_addr)->sin_addr, Buf, sizeof Buf);
    // An address held by several interfaces is listed once.
    if (std::find(R.begin(), R.end(), Buf) == R.end()) R.push_back(Buf);
  }
  freeifaddrs(List);
  return R;
}

bool IsLocalClient(const std::string& Peer, const std::string& Connected) {
  in6_addr P, C;
  if (!ParseAddress(Peer, P)) return false;
  if (IN6_IS_ADDR_LOOPBACK(&P) || (IN6_IS_ADDR_V4MAPPED(&P) && P.s6_addr[12] == 127)) return true;
  if (ParseAddress(Connected, C) && SameAddress(P, C)) return true;
  return IsMachineAddress(P);
}
