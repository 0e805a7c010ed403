#include "tests/support/haproxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/free_port.h"

namespace tessaly::testing {
namespace {

constexpr char kHaproxy[] = "/usr/sbin/haproxy";

}  // namespace

bool Haproxy::Available() { return std::filesystem::exists(kHaproxy); }

Haproxy::Haproxy(const std::vector<std::uint16_t>& backends, const std::string& server_options) {
  port_ = FreeLoopbackPort();
  std::ofstream config(folder_.File("haproxy.cfg"));
  config << "global\n  maxconn 4096\n"
         << "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 10s\n"
         << "  timeout server 10s\n"
         << "frontend clients\n  bind 127.0.0.1:" << port_ << "\n  default_backend gateway\n"
         << "backend gateway\n  balance roundrobin\n";
  for (std::size_t i = 0; i < backends.size(); ++i) {
    config << "  server s" << i << " 127.0.0.1:" << backends[i]
           << " check inter 100ms fall 1 rise 1 " << server_options << "\n";
  }
  config.close();
  const std::string log = folder_.File("haproxy.log");
  const std::string path = folder_.File("haproxy.cfg");
  pid_ = fork();
  if (pid_ == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    execl(kHaproxy, kHaproxy, "-db", "-f", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

Haproxy::~Haproxy() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string Haproxy::Log() const {
  std::ifstream in(folder_.File("haproxy.log"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessaly::testing
