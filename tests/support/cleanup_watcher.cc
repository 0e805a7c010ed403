/*
 * Forks a shell that blocks reading a pipe whose write end this process keeps, so the kernel's
 * closing of that end triggers the cleanup however the process ends. Start replaces a running
 * shell through Cancel.
 */
#include "tests/support/cleanup_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly::testing {

void CleanupWatcher::Start(const std::filesystem::path& folder,
                           std::vector<std::string> stop_command) {
  Cancel();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // sh -c SCRIPT FOLDER STOP-COMMAND...: waits for the pipe's end, stops, removes.
  std::vector<std::string> args = {"/bin/sh", "-c", "read _; \"$@\"; rm -rf -- \"$0\"",
                                   folder.string()};
  for (std::string& arg : stop_command) args.push_back(std::move(arg));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(fds[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The exec closes the child's own copy of the write end; if that stayed open, its read would
    // never see the end.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  pid_ = pid;
  pipe_ = fds[1];
}

void CleanupWatcher::Cancel() {
  // The shell must die before the pipe is closed, or its read would end and the cleanup would run.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
}

}  // namespace tessaly::testing
