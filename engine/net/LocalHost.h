#pragma once
// The machine's host name and its addresses, and whether a client is on this machine.
#include <string>
#include <vector>

std::string GetLocalHostName();
// Every IPv4 address of the machine's network interfaces (loopback included), as dotted quads.
std::vector<std::string> GetLocalIPv4Addresses();
// A client from address Peer that connected to the machine's address Connected is on this
// machine: Peer is a loopback address (127.0.0.0/8, ::1, or an IPv4-mapped one), the
// address it connected to, or an address of one of the machine's network interfaces.
bool IsLocalClient(const std::string& Peer, const std::string& Connected);
