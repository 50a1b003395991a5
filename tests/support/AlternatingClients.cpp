/*
 * Runs several SMTP clients at once, one thread and one connection each, until a shared end time.
 * The constructor starts one thread per client, and each thread runs Run with its own index K.
 * Each thread writes only the result slot at index K, and Join, which the destructor also calls,
 * must end every thread before those results are read.
 */
#include "support/AlternatingClients.h"

#include <exception>

#include "support/LineClient.h"

TAlternatingClients::TAlternatingClients(int Port, int Clients, std::chrono::steady_clock::time_point End,
                                         std::string Big, std::string Small)
    : FPort(Port), FEnd(End), FBig(std::move(Big)), FSmall(std::move(Small)), FResults(size_t(Clients)) {
  // FResults already has its full size when the first thread starts, so it never reallocates while
  // the threads write their own elements.
  for (int K = 0; K < Clients; ++K) FThreads.emplace_back([this, K] { Run(K); });
}

TAlternatingClients::~TAlternatingClients() { Join(); }

const std::vector<TAlternatingClients::TResult>& TAlternatingClients::Join() {
  for (auto& T : FThreads)
    if (T.joinable()) T.join();
  return FResults;
}

void TAlternatingClients::Run(int K) {
  TResult& R = FResults[size_t(K)];
  try {
    TLineClient C(FPort);
    C.Read();
    C.Cmd("HELO client.test");
    for (int N = 0; std::chrono::steady_clock::now() < FEnd; ++N) {
      const std::string Name = "c" + std::to_string(K) + "m" + std::to_string(N);
      // For example, mail 0 of client 1 is Small and mail 1 is Big, while client 0 starts with
      // Big.
      const bool Big = (N + K) % 2 == 0;
      for (const std::string& Cmd : {"MAIL FROM:<" + Name + "@origin.test>", std::string("RCPT TO:<r@dest.test>")})
        if (const std::string Reply = C.Cmd(Cmd); Reply.substr(0, 3) != "250") R.Wrong.push_back(Cmd + ": " + Reply);
      if (const std::string Reply = C.Cmd("DATA"); Reply.substr(0, 3) != "354") R.Wrong.push_back("DATA: " + Reply);
      // A wrong reply to MAIL, RCPT or DATA ends this client at once, without QUIT and without
      // sending a body.
      if (!R.Wrong.empty()) return;
      C.Send("Subject: " + Name);
      C.Send("");
      C.Send(Big ? FBig : FSmall);
      const std::string Reply = C.Cmd(".");
      if (Reply.substr(0, 3) == "250") {
        R.Taken.emplace_back(Name, Big);
      } else if (Reply.substr(0, 3) == "452" || Reply.substr(0, 3) == "451") {
        ++R.Refused;
      } else {
        R.Wrong.push_back(Name + ": " + Reply);
        return;
      }
    }
    C.Cmd("QUIT");
  } catch (const std::exception& E) {
    R.Wrong.push_back(E.what());
  }
}
