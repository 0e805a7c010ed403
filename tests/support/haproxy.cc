#include "tests/support/haproxy.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/free_port.h"
#include "tests/support/logged_child.h"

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
  pid_ = StartLoggedChild({kHaproxy, "-db", "-f", folder_.File("haproxy.cfg")},
                          folder_.File("haproxy.log"));
}

Haproxy::~Haproxy() { StopChild(pid_); }

// Reads the file anew on each call, so later calls include newer lines; the text is empty if the
// file cannot be opened.
std::string Haproxy::Log() const {
  std::ifstream in(folder_.File("haproxy.log"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessaly::testing
