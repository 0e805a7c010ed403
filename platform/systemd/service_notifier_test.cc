/*
 * Tests the systemd notifier with a local datagram socket standing in for the manager. Each report
 * is sent and then read back in the same thread, which works because the socket queues the
 * datagram.
 */
#include "platform/systemd/service_notifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ServiceNotifierTest, WithoutNotifySocketTheProcessWasNotLaunchedByTheManager) {
  ScopedEnv unset("NOTIFY_SOCKET", std::nullopt);
  auto notifier = NewSystemdNotifier();
  EXPECT_FALSE(notifier->LaunchedByManager());
  // With no socket named, sd_notify returns 0, which Report turns into false.
  EXPECT_FALSE(notifier->Report(ServiceState::kRunning));
}

TEST(ServiceNotifierTest, ReportsReachTheNotifySocket) {
  TempDir dir;
  std::string path = dir.File("notify");
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating zero, which the zero-initialised `addr` already
  // supplies.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ScopedEnv notify("NOTIFY_SOCKET", path);

  auto notifier = NewSystemdNotifier();
  EXPECT_TRUE(notifier->LaunchedByManager());
  const struct {
    ServiceState state;
    std::string message;
  } cases[] = {
      {ServiceState::kStartPending, "STATUS=start pending"},
      {ServiceState::kRunning, "READY=1\nSTATUS=running"},
      {ServiceState::kStopPending, "STOPPING=1\nSTATUS=stop pending"},
      {ServiceState::kStopped, "STATUS=stopped"},
  };
  for (const auto& c : cases) {
    // Stops the test when nothing was sent, since the blocking recv below would otherwise wait
    // forever.
    ASSERT_TRUE(notifier->Report(c.state));
    char buffer[256];
    // One recv returns one whole datagram, so the comparison also shows that both lines travel in
    // a single message.
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.message);
  }
  close(fd);
}

}  // namespace
}  // namespace tessaly::platform
