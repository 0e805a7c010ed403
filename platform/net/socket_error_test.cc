/*
 * Checks how errno values and resolver failures translate to Winsock error numbers, and that the
 * last error is stored separately for each thread. Some inputs share a code, such as EMFILE and
 * ENFILE with 10024, so a code can't be turned back into its errno.
 */
#include "platform/net/socket_error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <thread>

namespace tessaly::platform {
namespace {

TEST(SocketErrorTest, MapsErrnoToWinsockCodes) {
  const std::pair<int, int> cases[] = {
      {ECONNREFUSED, 10061},
      {EADDRINUSE, 10048},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {EINTR, 10004},
      {EBADF, 10009},
      {EACCES, 10013},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EAGAIN, 10035},
      {EINPROGRESS, 10036},
      {ENOTSOCK, 10038},
      {EADDRNOTAVAIL, 10049},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ENOBUFS, 10055},
      {ENOTCONN, 10057},
      {EHOSTUNREACH, 10065},
      {EDQUOT, 10069},
      {EPIPE, 10058},
      {ENOMEM, 8},
      {ENFILE, 10024},
      {EPERM, 10013},
      {ENOENT, 10107},
      {0, 10107},
  };
  for (const auto& [errno_value, code] : cases) {
    EXPECT_EQ(WinsockErrorFromErrno(errno_value), code) << errno_value;
  }
}

TEST(SocketErrorTest, MapsResolverFailures) {
  const std::pair<int, int> cases[] = {
      {EAI_NONAME, 11001},     {EAI_AGAIN, 11002}, {EAI_FAIL, 11003},    {EAI_NODATA, 11004},
      {EAI_ADDRFAMILY, 11004}, {EAI_MEMORY, 8},    {EAI_SERVICE, 11003}, {EAI_FAMILY, 11003},
  };
  for (const auto& [eai, code] : cases) EXPECT_EQ(WinsockErrorFromResolver(eai, 0), code) << eai;
  // EAI_SYSTEM means the real reason is in errno, so here the second argument decides:
  // ECONNREFUSED gives 10061.
  EXPECT_EQ(WinsockErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketErrorTest, LastErrorBelongsToTheThread) {
  SetLastSocketError(10061);
  // Starts at a value other than the expected 0, so a thread that stored nothing would show.
  int seen_by_new_thread = -1;
  // Joining first makes sure 11001 was stored before this thread reads its own error again.
  std::thread([&] {
    seen_by_new_thread = LastSocketError();
    SetLastSocketError(11001);
  }).join();
  EXPECT_EQ(seen_by_new_thread, 0);
  EXPECT_EQ(LastSocketError(), 10061);
}

}  // namespace
}  // namespace tessaly::platform
