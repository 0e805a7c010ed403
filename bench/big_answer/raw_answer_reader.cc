// raw_answer_reader PORT REQUEST: the floor for the rowlink program, a program as well, in
// the same place: connects to 127.0.0.1:PORT, sends REQUEST, reads the answer until the
// server closes and writes it to standard output in one write. Exit status 0 when an answer
// came and was written whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/big_answer/raw_exchange.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: raw_answer_reader PORT REQUEST\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  timeval limit{600, 0};  // a server that falls silent does not hold the benchmark for good
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string answer = tessaly::bench::RawExchange(fd, argv[2]);
  close(fd);
  return !answer.empty() && std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size()
             ? 0
             : 1;
}
