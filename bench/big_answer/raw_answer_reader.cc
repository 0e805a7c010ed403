// raw_answer_reader [--utf16] PORT REQUEST: the floor for the rowlink program, a program as
// well, in the same place: connects to 127.0.0.1:PORT, sends REQUEST, reads the answer until
// the server closes into one block that grows in place (each byte is written once, as
// rowlink's component writes its BSTR) and writes it to standard output in one write. Exit
// status 0 when an answer came and was written whole.
//
// With --utf16 the block holds the answer as UTF-16, two bytes a character, as the
// component's BSTR must: each read is widened into it as it arrives, and the text is narrowed
// back, a block at a time, as it is written. Each byte is taken as one character, which is
// exact for an ASCII answer (the benchmark's are): this is the floor of any client that holds
// the answer as UTF-16, not a conversion to rely on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kReadBytes = 256 * 1024;

// One character per byte, both ways, sixteen at a time where the processor has SSE2 (as the
// component's conversion takes ASCII runs).
void Widen(const unsigned char* bytes, std::size_t count, char16_t* wide) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < count; ++i) wide[i] = bytes[i];
}
void Narrow(const char16_t* wide, std::size_t count, unsigned char* bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) bytes[i] = static_cast<unsigned char>(wide[i]);
}

bool WriteWhole(const char* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, stdout) == size;
}

}  // namespace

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
  const std::size_t width = utf16 ? 2 : 1;
  std::size_t size = 0, room = 0;
  char* answer = nullptr;
  static unsigned char piece[kReadBytes];
  for (;;) {
    if (room - size * width < kReadBytes * width) {
      room = room == 0 ? 4 * kReadBytes * width : 2 * room;
      answer = static_cast<char*>(std::realloc(answer, room));
      if (answer == nullptr) return 1;
    }
    const ssize_t got = recv(fd, utf16 ? static_cast<void*>(piece) : answer + size, kReadBytes, 0);
    if (got <= 0) break;
    if (utf16) {
      Widen(piece, static_cast<std::size_t>(got), reinterpret_cast<char16_t*>(answer) + size);
    }
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  if (size == 0) return 1;
  if (!utf16) return WriteWhole(answer, size) ? 0 : 1;
  const char16_t* wide = reinterpret_cast<const char16_t*>(answer);
  for (std::size_t at = 0; at < size; at += kReadBytes) {
    const std::size_t count = std::min(kReadBytes, size - at);
    Narrow(wide + at, count, piece);
    if (!WriteWhole(reinterpret_cast<const char*>(piece), count)) return 1;
  }
  return 0;
}
