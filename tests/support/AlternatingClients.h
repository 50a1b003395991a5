#pragma once
// Mail clients at once, each on one connection of its own, sending big and small mails in
// turn until a given time: what a disk that hovers at full meets.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TAlternatingClients {
public:
  struct TResult {
    std::vector<std::pair<std::string, bool>> Taken;  // the mails answered 250: name, big
    int Refused = 0;                                  // answered 452 or 451
    std::vector<std::string> Wrong;                   // any other reply
  };

  // Clients clients to Port, until End. Mail N of client K is named "c<K>m<N>" (its sender
  // "<name@origin.test>", its subject the name) and holds Big where N + K is even, else Small.
  TAlternatingClients(int Port, int Clients, std::chrono::steady_clock::time_point End, std::string Big,
                      std::string Small);
  ~TAlternatingClients();  // Join
  TAlternatingClients(const TAlternatingClients&) = delete;
  TAlternatingClients& operator=(const TAlternatingClients&) = delete;

  // Until every client is done; what each heard.
  const std::vector<TResult>& Join();

private:
  void Run(int K);

  const int FPort;
  const std::chrono::steady_clock::time_point FEnd;
  const std::string FBig, FSmall;
  std::vector<TResult> FResults;
  std::vector<std::thread> FThreads;
};
