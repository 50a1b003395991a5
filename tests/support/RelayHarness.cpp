/*
 * Drives the quillon-relay harness from tests. Helpers build its registry file as CRLF-terminated
 * text. RunHarnessToEnd runs it to completion, collecting its output through a pipe under a
 * deadline. WaitForOutput polls an output file for a given line.
 */
#include "support/RelayHarness.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/ChildProcess.h"

std::string HarnessProgram() { return std::string(QUILLON_BIN_DIR) + "/quillon-relay"; }

std::string ListeningLine(int Port) {
  return "log 0 Built-in SMTP server started. Listening on port " + std::to_string(Port);
}

std::string RegistryDword(const char* Name, int V) {
  char Buf[64];
  // Eight hex digits: port 25 gives "\"SMTPPort\"=dword:00000019\r\n".
  std::snprintf(Buf, sizeof Buf, "\"%s\"=dword:%08x\r\n", Name, V);
  return Buf;
}

void WriteHarnessRegistry(const TTestEnv& Env, int Port, const std::string& Dns, const std::string& Extra) {
  Env.WriteRegistry("[HKEY_CURRENT_USER\\Software\\Nimbrel\\Quillon Pro]\r\n" + RegistryDword("SMTPPort", Port) +
                    RegistryDword("AutoDetectDNS", 0) + "\"DNSPrimary\"=\"" + Dns + "\"\r\n\"DNSSecondary\"=\"" + Dns +
                    "\"\r\n" + Extra + "\r\n");
}

int RunHarnessToEnd(const std::vector<std::string>& Args, std::string& Output, int TimeoutMs) {
  std::vector<std::string> Argv = {HarnessProgram()};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  TChildProcess Relay;
  int Fd = -1;
  Output.clear();
  // A failed start returns -1, the same as a timeout.
  if (!Relay.StartPiped(Argv, Fd)) return -1;
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    pollfd P{Fd, POLLIN, 0};
    // A used-up deadline, or a poll that times out or fails, stops the child and returns -1.
    if (Left.count() <= 0 || poll(&P, 1, static_cast<int>(Left.count())) <= 0) {
      close(Fd);
      Relay.Stop();
      return -1;
    }
    char Buf[4096];
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    // A read of 0 is end of file; the child has closed its output, and Wait then collects its
    // status.
    if (N <= 0) break;  // the end of its output: it has ended
    Output.append(Buf, static_cast<size_t>(N));
  }
  close(Fd);
  return Relay.Wait();
}

bool WaitForOutput(const TTestEnv& Env, const std::string& File, const std::string& Line, int TimeoutMs) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  do {
    // The newline must follow, so a line still being written does not count yet; the do-while
    // checks at least once even when TimeoutMs is 0.
    if (Env.ReadFile(File).find(Line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < End);
  return false;
}
