/*
 * Forks the tool with a socket as its input and one pipe for both outputs, then feeds and drains
 * it from a single poll loop. Doing both in turn keeps the two processes from blocking each other
 * when input and output are both large. The loop runs until the output ends, poll fails or the
 * deadline passes, and the child is then reaped.
 */
#include "tests/support/database_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessaly::testing {
namespace {

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input,
                   std::chrono::milliseconds time_limit) {
  ToolResult result;
  if (argv.empty()) return result;
  // Standard input is a socket so that feeding a tool that has already ended raises no SIGPIPE
  // (MSG_NOSIGNAL).
  int to_child[2];
  int from_child[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_child) != 0) return result;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 lack the close-on-exec flag, so the tool keeps just these three and
    // loses the original descriptors.
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    dup2(from_child[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  int input_fd = to_child[1];
  int output_fd = from_child[0];
  if (pid < 0) {
    CloseIfOpen(input_fd);
    CloseIfOpen(output_fd);
    return result;
  }
  // With nothing to send, closing now gives the tool an immediate end of input.
  if (input.empty()) CloseIfOpen(input_fd);

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::size_t written = 0;
  bool timed_out = false;
  while (output_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{output_fd, POLLIN, 0}, {input_fd, POLLOUT, 0}};
    int count = poll(fds, input_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (count < 0 && errno != EINTR) break;
    // A timeout or an interrupted poll goes back to the deadline check, with the remaining time
    // worked out afresh.
    if (count <= 0) continue;
    // A hangup counts as well: reading goes on until read returns 0, so output still in the pipe
    // is kept.
    if (fds[0].revents != 0) {
      char buffer[4096];
      ssize_t n = read(output_fd, buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseIfOpen(output_fd);
      }
    }
    if (input_fd >= 0 && fds[1].revents != 0) {
      // A send may take only part: if 60000 of 100000 bytes went out, the next one starts at
      // offset 60000 with 40000 left.
      ssize_t n = send(input_fd, input.data() + written, input.size() - written,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        shutdown(input_fd, SHUT_WR);
        CloseIfOpen(input_fd);
      }
    }
  }
  CloseIfOpen(input_fd);
  CloseIfOpen(output_fd);
  // Killing first lets the wait below end even if the tool hangs.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace tessaly::testing
