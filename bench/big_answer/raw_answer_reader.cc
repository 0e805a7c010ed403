// raw_answer_reader [--utf16] PORT REQUEST: the floor for the rowlink program, a program as
// well, in the same place: connects to 127.0.0.1:PORT, sends REQUEST, reads the answer until
// the server closes into one block that grows in place (each byte is written once, as
// rowlink's component writes its BSTR) and writes it to standard output in one write. Exit
// status 0 when an answer came and was written whole.
//
// With --utf16 the block holds the answer as UTF-16, two bytes a character, as the
// component's BSTR must: each read is widened into it as it arrives, and the text is narrowed
// back in place before the write. Each byte is taken as one character, which is exact for an
// ASCII answer (the benchmark's are): this is the floor of any client that holds the answer as
// UTF-16, not a conversion to rely on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool utf16 = argc == 4 && std::strcmp(argv[1], "--utf16") == 0;
  if (argc != 3 && !utf16) {
    std::fprintf(stderr, "Usage: raw_answer_reader [--utf16] PORT REQUEST\n");
    return 2;
  }
  argv += utf16 ? 1 : 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  timeval limit{600, 0};  // a server that falls silent does not hold the benchmark for good
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (const char* request = argv[2]; *request != '\0';) {
    const ssize_t sent = send(fd, request, std::strlen(request), MSG_NOSIGNAL);
    if (sent <= 0) return 1;
    request += sent;
  }
  // A large block grows by remapping its pages, not by copying them. `size` counts bytes of
  // the answer; the block holds `width` bytes for each.
  constexpr std::size_t kReadBytes = 256 * 1024;
  const std::size_t width = utf16 ? 2 : 1;
  std::size_t size = 0, room = 0;
  char* answer = nullptr;
  static char piece[kReadBytes];
  for (;;) {
    if (room - size * width < kReadBytes * width) {
      room = room == 0 ? 4 * kReadBytes * width : 2 * room;
      answer = static_cast<char*>(std::realloc(answer, room));
      if (answer == nullptr) return 1;
    }
    const ssize_t got = recv(fd, utf16 ? piece : answer + size, kReadBytes, 0);
    if (got <= 0) break;
    if (utf16) {
      char16_t* wide = reinterpret_cast<char16_t*>(answer) + size;
      for (ssize_t i = 0; i < got; ++i) wide[i] = static_cast<unsigned char>(piece[i]);
    }
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  if (utf16) {
    const char16_t* wide = reinterpret_cast<const char16_t*>(answer);
    for (std::size_t i = 0; i < size; ++i) answer[i] = static_cast<char>(wide[i]);
  }
  return size > 0 && std::fwrite(answer, 1, size, stdout) == size ? 0 : 1;
}
