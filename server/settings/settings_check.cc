#include "server/settings/settings_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "platform/net/ipv4_address.h"
#include "platform/registry/regedit_syntax.h"
#include "server/settings/settings.h"

namespace tessaly {
namespace {

// How the server reads a value, and so what the check asks of its text.
enum class Form {
  kNumber,       // LeadingNumber, reduced to the field's width
  kPort,         // a number of which the low 16 bits are the TCP port to listen on
  kAddressList,  // client address entries separated by ";"
  kIpv4Address,  // one dotted IPv4 address to listen on
  kText,         // any text (names, keys): only its length can be wrong
  kFile,         // a path the server opens (empty: not set), which must be a readable file
};

struct Rule {
  std::string_view name;
  Form form;
  // kNumber, kPort: the numbers that the field holds as written, and the text of what the
  // field holds for any number (its reduction to the field's width).
  std::int64_t min = 0;
  std::uint64_t max = 0;
  std::string (*reads)(std::int64_t) = nullptr;
  std::size_t buffer_bytes = kSettingsValueBufferBytes;
};

template <typename T>
constexpr Rule NumberRule(std::string_view name, std::int64_t min = std::numeric_limits<T>::min(),
                          Form form = Form::kNumber) {
  return {name, form, min, std::numeric_limits<T>::max(),
          [](std::int64_t number) { return std::to_string(static_cast<T>(number)); }};
}

constexpr Rule TextRule(std::string_view name, Form form,
                        std::size_t buffer_bytes = kSettingsValueBufferBytes) {
  return {name, form, 0, 0, nullptr, buffer_bytes};
}

// Every setting the server reads. A new setting adds its row; a new form of value (such as a
// file that must exist and be readable) adds its Form and its case in CheckValue.
constexpr std::array kRules = {
    NumberRule<std::uint16_t>("ListenerPort", 0, Form::kPort),
    TextRule("ListenerAddress", Form::kIpv4Address),
    NumberRule<std::int32_t>("DebugLevel"),
    NumberRule<std::int32_t>("SQLTimeout"),
    NumberRule<std::int32_t>("SocketTimeout"),
    TextRule("IP.Allow", Form::kAddressList),
    TextRule("IP.Deny", Form::kAddressList),
    TextRule("ProxyProtocol.From", Form::kAddressList),
    NumberRule<std::uint8_t>("UseCDATA"),
    NumberRule<std::int16_t>("UseMSDTD"),
    // -1 is the documented "no limit" of the unsigned limits that have one.
    NumberRule<std::uint32_t>("MaxThreadCount", -1),
    NumberRule<std::uint32_t>("MaxConnectionsPerAddress"),
    NumberRule<std::uint32_t>("ThreadIdleSeconds"),
    NumberRule<std::uint64_t>("MaxResultBytes", -1),
    TextRule("Drivers.Allow", Form::kText, kPolicyListBufferBytes),
    TextRule("ConnectionString.AllowKeys", Form::kText, kPolicyListBufferBytes),
    TextRule("ConnectionString.Deny", Form::kText, kPolicyListBufferBytes),
    NumberRule<std::int32_t>("PoolIdleSeconds"),
    NumberRule<std::uint32_t>("PoolMaxIdle"),
    TextRule("PoolDrivers", Form::kText, kPolicyListBufferBytes),
    NumberRule<std::int64_t>("PlainListener"),
    NumberRule<std::uint16_t>("TLS.Port", 0, Form::kPort),
    TextRule("TLS.CertificateFile", Form::kFile, kPathBufferBytes),
    TextRule("TLS.KeyFile", Form::kFile, kPathBufferBytes),
    TextRule("TLS.ClientCAFile", Form::kFile, kPathBufferBytes),
    TextRule("TLS.AllowSubjects", Form::kText, kPolicyListBufferBytes),
    NumberRule<std::uint16_t>("Metrics.Port", 0, Form::kPort),
    TextRule("Metrics.Address", Form::kIpv4Address),
    TextRule("Ready.ConnectionString", Form::kText, kPolicyListBufferBytes),
};

const Rule* FindRule(std::string_view name) {
  const std::string folded = platform::FoldCase(name);
  for (const Rule& rule : kRules) {
    if (platform::FoldCase(rule.name) == folded) return &rule;
  }
  return nullptr;
}

// `text` in double quotes, with the bytes that would garble a terminal line escaped.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

// The number a text spells, exactly: its sign and digits after the blanks LeadingNumber
// skips, and the rest of the text behind them. nullopt without digits; `too_big` when the
// magnitude exceeds 64 bits.
struct SpelledNumber {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool too_big = false;
  std::string_view rest;
};
std::optional<SpelledNumber> SpellNumber(std::string_view text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string_view::npos) return std::nullopt;
  SpelledNumber number;
  if (text[at] == '+' || text[at] == '-') number.negative = text[at++] == '-';
  const std::size_t digits = at;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      number.too_big = true;
    }
    number.magnitude = number.magnitude * 10 + digit;
  }
  if (at == digits) return std::nullopt;
  number.rest = text.substr(at);
  return number;
}

bool InRange(const SpelledNumber& number, std::int64_t min, std::uint64_t max) {
  if (number.too_big) return false;
  if (!number.negative) return number.magnitude <= max;
  // -magnitude >= min, with min <= 0
  return number.magnitude <= static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(min);
}

// What is wrong with the text of a number setting, or nothing.
std::optional<std::string> CheckNumber(const Rule& rule, std::string_view text) {
  const std::int64_t read = LeadingNumber(text);
  const std::optional<SpelledNumber> number = SpellNumber(text);
  if (!number) return Quoted(text) + " is not a number: the server reads it as 0";
  if (!InRange(*number, rule.min, rule.max)) {
    return Quoted(text) + " is out of range (" + std::to_string(rule.min) + " to " +
           std::to_string(rule.max) + "): the server " +
           (rule.form == Form::kPort ? "listens on port " : "reads it as ") + rule.reads(read);
  }
  if (number->rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return Quoted(text) + " is read as " + rule.reads(read) + ": the server ignores " +
           Quoted(number->rest);
  }
  return std::nullopt;
}

// A decimal part of a dotted address as the filter compares it: 0 to 255, no leading zero.
bool IsAddressPart(std::string_view part) {
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoi(std::string(part)) <= 255;
}

// An entry can match a client: parts separated by "." that compare as the texts of an
// address's parts, four of them, or fewer when the last one given is "*" (which matches its
// place and every later one).
bool IsAddressEntry(std::string_view entry) {
  std::size_t parts = 0;
  for (std::size_t at = 0;; ++parts) {
    const std::size_t dot = std::min(entry.find('.', at), entry.size());
    const std::string_view part = entry.substr(at, dot - at);
    if (part == "*") return true;
    if (!IsAddressPart(part)) return false;
    if (dot == entry.size()) return parts + 1 == 4;
    at = dot + 1;
  }
}

std::vector<std::string> CheckAddressList(std::string_view list) {
  std::vector<std::string> problems;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find(';', at), list.size());
    const std::string_view entry = list.substr(at, end - at);
    if (!entry.empty() && !IsAddressEntry(entry)) {
      problems.push_back("entry " + Quoted(entry) +
                         " is not an address with \"*\" parts: no client ever matches it");
    }
    at = end + 1;
  }
  return problems;
}

// What keeps the server from reading the file at `path`, or nothing (also for no path).
std::optional<std::string> CheckReadableFile(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path file{std::string(path)};
  std::string why;
  if (!std::filesystem::is_regular_file(file, error)) {
    why = error ? error.message() : "not a regular file";
  } else if (std::ifstream in(file, std::ios::binary); !in.is_open()) {
    why = std::strerror(errno);
  } else {
    return std::nullopt;
  }
  return Quoted(path) + " cannot be read (" + why + ")";
}

std::vector<std::string> CheckValue(const Rule& rule, std::string_view text) {
  switch (rule.form) {
    case Form::kNumber:
    case Form::kPort:
      if (std::optional<std::string> problem = CheckNumber(rule, text)) return {*problem};
      return {};
    case Form::kAddressList:
      return CheckAddressList(text);
    case Form::kIpv4Address:
      if (platform::ParseDottedText(text)) return {};
      return {Quoted(text) + " is not an IPv4 address: the server does not listen"};
    case Form::kFile:
      if (std::optional<std::string> problem = CheckReadableFile(text)) return {*problem};
      return {};
    case Form::kText:
      return {};
  }
  return {};
}

// Edit distance of two names compared without regard to case, for "did you mean".
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::string x = platform::FoldCase(a);
  const std::string y = platform::FoldCase(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string UnknownName(std::string_view name) {
  std::string text = "is not a setting the server knows: the server ignores it";
  const Rule* nearest = nullptr;
  std::size_t best = 3;  // a typo is at most two edits away
  for (const Rule& rule : kRules) {
    const std::size_t distance = Distance(name, rule.name);
    if (distance < best) best = distance, nearest = &rule;
  }
  if (nearest != nullptr) text += " (" + Quoted(nearest->name) + "?)";
  return text;
}

// What the server does while it cannot read the file at all.
constexpr std::string_view kFileIgnored =
    "while the file holds it, the server reads none of the file and keeps the settings it read "
    "last (at start, the defaults)";

}  // namespace

std::vector<SettingsProblem> CheckSettings(const platform::RegistryDocument& document) {
  using Kind = platform::RegistryDocument::CheckedLine::Kind;
  const std::vector<platform::RegistryDocument::CheckedLine> lines =
      document.LinesForCheck(platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath);
  // The last line of each name is the one the server reads.
  std::map<std::string, std::size_t> last_line;
  for (const auto& line : lines) {
    if (line.kind == Kind::kValue) last_line[platform::FoldCase(line.name)] = line.line_number;
  }
  std::vector<SettingsProblem> problems;
  for (const auto& line : lines) {
    auto add = [&](std::string text) {
      problems.push_back({line.line_number, line.name, std::move(text)});
    };
    if (line.kind == Kind::kBadKeyLine || line.kind == Kind::kUnreadable) {
      add(std::string(line.kind == Kind::kBadKeyLine ? "this key line" : "this line") +
          " cannot be read (a value is \"name\"=\"text\" below a [key] line): " +
          std::string(kFileIgnored));
      continue;
    }
    const std::size_t last = last_line[platform::FoldCase(line.name)];
    if (last != line.line_number) {
      add("is set again on line " + std::to_string(last) + ": the server reads only that one");
      continue;
    }
    const Rule* rule = FindRule(line.name);
    if (rule == nullptr) {
      add(UnknownName(line.name));
      continue;
    }
    const std::optional<std::string> text = document.ReadText(
        platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath, line.name, rule->buffer_bytes);
    if (!text) {
      add("is longer than " + std::to_string(rule->buffer_bytes - 1) +
          " bytes: the server ignores it and uses its default");
      continue;
    }
    for (std::string& problem : CheckValue(*rule, *text)) add(std::move(problem));
  }
  return problems;
}

std::vector<SettingsProblem> CheckSettingsFile(const std::filesystem::path& path) {
  auto unreadable = [](const std::string& why) {
    return std::vector<SettingsProblem>{
        {0, "",
         "cannot be read (" + why +
             "): the server keeps the settings it read last (at start, the defaults)"}};
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return unreadable(error ? error.message() : "not a regular file");
  }
  if (std::filesystem::file_size(path, error) > platform::kMaxRegistryFileBytes) {
    return unreadable("larger than " + std::to_string(platform::kMaxRegistryFileBytes) + " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return unreadable(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return unreadable("read error");
  return CheckSettings(platform::RegistryDocument(text.str()));
}

std::string FormatSettingsProblem(std::string_view file, const SettingsProblem& problem) {
  std::string line(file);
  if (problem.line != 0) line += ":" + std::to_string(problem.line);
  line += ": ";
  if (!problem.name.empty()) line += problem.name + ": ";
  return line + problem.text;
}

std::vector<std::string_view> CheckedSettingNames() {
  std::vector<std::string_view> names;
  for (const Rule& rule : kRules) names.push_back(rule.name);
  return names;
}

}  // namespace tessaly
