#pragma once

// The plainest client of an answer, shared by the benchmark's in-process read and the
// raw_answer_reader program: no framing, no conversion.

#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::bench {

// Sends `request` over the connected socket `fd` and reads the answer until the peer
// closes (or a read fails), in large reads appended to one text.
inline std::string RawExchange(int fd, std::string_view request) {
  std::string answer;
  while (!request.empty()) {
    const ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent <= 0) return answer;
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::vector<char> buffer(256 * 1024);
  ssize_t got;
  while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return answer;
}

}  // namespace tessaly::bench
