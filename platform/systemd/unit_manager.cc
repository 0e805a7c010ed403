/*
 * Installs, stops and removes services by handling unit files in one folder and running systemctl.
 * Create turns a ServiceDefinition into text with UnitFileText and puts the file in place; Delete
 * unlinks it, and both then call Reload. The folder and whether systemctl may run are settled when
 * the manager is constructed and stay the same for its lifetime. TessalyEnvironment collects
 * variables in the form that ServiceDefinition::environment takes.
 */
#include "platform/systemd/unit_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <string_view>
#include <vector>

extern char** environ;

namespace tessaly::platform {

namespace {

constexpr char kDefaultUnitDirectory[] = "/etc/systemd/system";

bool UnitDirectoryOverridden() {
  const char* dir = getenv("TESSALY_UNIT_DIR");
  return dir != nullptr && *dir != '\0';
}

// `text` in double quotes as systemd reads a quoted word: C-style escapes are unquoted and
// "%" specifiers expanded everywhere, "$" variables in command lines (`command_line`); each
// is written so that it stands for itself.
std::string QuoteWord(const std::string& text, bool command_line) {
  // With `command_line` set, a"b$5% comes out as "a\"b$$5%%"; without it the $ stays single.
  std::string quoted = "\"";
  // Unsigned, so that the bytes of UTF-8 text, 0x80 and above, do not compare as below 0x20 and
  // pass through unchanged.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '$' && command_line) {
      quoted += "$$";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

// Runs `systemctl <args...>` without a shell and waits for it; the outcome is not needed.
void RunSystemctl(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"systemctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  // Waiting also reaps the child, so no zombie is left; a signal that interrupts the wait only
  // starts it again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SystemdUnitManager final : public UnitManager {
 public:
  // sd_booted is above zero only when systemd is the running init system; zero or a negative error
  // leaves live_ false, and then Stop and Reload do nothing.
  SystemdUnitManager()
      : directory_(UnitDirectory()), live_(!UnitDirectoryOverridden() && sd_booted() > 0) {}

  bool Open() override { return access(directory_.c_str(), W_OK | X_OK) == 0; }

  bool IsInstalled(const std::string& unit_name) override {
    struct stat st;
    // stat follows links: a link to a regular unit file counts as installed, while a masked unit,
    // a link to /dev/null, does not.
    return stat(PathOf(unit_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool Create(const ServiceDefinition& service) override {
    // Written to a private file first and linked into place, so the unit appears whole or
    // not at all, and an existing unit is never overwritten.
    std::string final_path = PathOf(service.unit_name);
    // In the same folder as the final path, because a hard link cannot cross file systems.
    std::string temp_path = final_path + ".XXXXXX";
    int fd = mkstemp(temp_path.data());
    if (fd < 0) return false;
    std::string text = UnitFileText(service);
    bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is closed even when writing
    // failed.
    written = close(fd) == 0 && written;
    bool linked = written && link(temp_path.c_str(), final_path.c_str()) == 0;
    unlink(temp_path.c_str());
    if (linked) Reload();
    return linked;
  }

  void Stop(const std::string& unit_name) override {
    if (live_) RunSystemctl({"stop", unit_name});
  }

  bool Delete(const std::string& unit_name) override {
    // Only the file goes: a service that is still running is not stopped here.
    if (unlink(PathOf(unit_name).c_str()) != 0) return false;
    Reload();
    return true;
  }

 private:
  std::string PathOf(const std::string& unit_name) const { return directory_ + "/" + unit_name; }

  void Reload() {
    if (live_) RunSystemctl({"daemon-reload"});
  }

  static bool WriteAll(int fd, const std::string& text) {
    // A write may take only part of the text, so the loop goes on from `offset`; a result of zero
    // counts as failure rather than being tried without end.
    size_t offset = 0;
    while (offset < text.size()) {
      ssize_t n = write(fd, text.data() + offset, text.size() - offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      offset += static_cast<size_t>(n);
    }
    return true;
  }

  std::string directory_;
  bool live_;
};

// The service's user and sandbox. Each line takes away what the gateway does not need: it
// reads its registry file and the ODBC configuration, reaches databases over the network or
// local sockets, and writes only SQLite databases (in its state folder or private /tmp) and
// its instance lock.
constexpr char kSandbox[] =
    "Restart=on-failure\n"
    "User=tessaly\n"
    "Group=tessaly\n"
    "DynamicUser=yes\n"
    "RuntimeDirectory=tessaly\n"
    "StateDirectory=tessaly\n"
    "UMask=0077\n"
    "PrivateMounts=yes\n"
    "NoNewPrivileges=yes\n"
    "CapabilityBoundingSet=\n"
    "AmbientCapabilities=\n"
    "# The TLS files (TLS.CertificateFile, TLS.KeyFile, TLS.ClientCAFile) stay readable under\n"
    "# /etc, where ProtectSystem=strict only forbids writing, and are read in place, so a renewal\n"
    "# there needs no restart. The key must be readable by the service (mode 0600 of its user,\n"
    "# or 0640 of a group it joins: add SupplementaryGroups= in a drop-in); /home is hidden.\n"
    "ProtectSystem=strict\n"
    "ProtectHome=yes\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "PrivateUsers=yes\n"
    "PrivateIPC=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "KeyringMode=private\n"
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "RemoveIPC=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged @resources\n"
    "SystemCallErrorNumber=EPERM\n";

}  // namespace

std::string UnitDirectory() {
  return UnitDirectoryOverridden() ? getenv("TESSALY_UNIT_DIR") : kDefaultUnitDirectory;
}

std::string UnitFileText(const ServiceDefinition& service) {
  std::string description;
  for (char c : service.description) {
    if (c == '%') {
      description += "%%";
    } else {
      // Description is not quoted, so a line break would end the setting: "Up 100%", a line feed
      // and "now" become "Up 100%% now".
      description += (c == '\n' || c == '\r') ? ' ' : c;
    }
  }
  std::string environment;
  for (const auto& [name, value] : service.environment) {
    if (name == "TESSALY_LOCK_DIR") continue;  // the sandbox's own folder, below
    // Name and value are quoted as one word, so blanks in the value survive; $ stays single
    // because Environment= does not expand it.
    environment += "Environment=" + QuoteWord(name + "=" + value, false) + "\n";
  }
  // Must name the folder that RuntimeDirectory=tessaly in kSandbox creates below /run.
  environment += std::string("Environment=TESSALY_LOCK_DIR=") + kServiceLockDirectory + "\n";
  // kSandbox has no section header of its own, so it has to stay between [Service] and [Install].
  // With Type=notify the start completes only when the executable reports READY=1.
  return "[Unit]\n"
         "Description=" +
         description +
         "\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         QuoteWord(service.executable, true) + "\n" + environment + kSandbox +
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::vector<std::pair<std::string, std::string>> TessalyEnvironment() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !text.starts_with("TESSALY_")) continue;
    // Splits at the first equals sign: TESSALY_A=b=c gives TESSALY_A and b=c.
    variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

std::unique_ptr<UnitManager> NewSystemdUnitManager() {
  return std::make_unique<SystemdUnitManager>();
}

}  // namespace tessaly::platform
