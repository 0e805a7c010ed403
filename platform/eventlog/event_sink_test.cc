/*
 * Checks that event sinks hand on an entry's source, type and text unchanged, report failure when
 * their target cannot be reached, and are chosen and replaced as configured. Most tests push
 * kAwkwardTexts through a sink that writes to a file in a temporary directory, then read that file
 * back and compare. JSON lines are parsed by a reader written here, separate from
 * ReadJsonEventLine, so that writer and reader cannot share a mistake unnoticed. Tests that change
 * process-wide state (stderr, the file size limit, the default sink) do so in a forked child or
 * through an object that restores it.
 */
#include "platform/eventlog/event_sink.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/event_sink_selection.h"
#include "platform/eventlog/json_text.h"
#include "testing/memory_event_sink.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

using ::tessaly::testing::ReadFile;
using ::tessaly::testing::TempDir;

// Texts that a careless sink would alter: format directives, quotes, backslashes, line
// breaks, control characters and non-ASCII UTF-8.
const std::vector<std::string> kAwkwardTexts = {
    "SELECT * FROM t WHERE name LIKE '%s%d%%' AND x = \"%n\"",
    "line one\r\nline two\nline three\r",
    "tab\there, back\\slash, slash / and \x01\x1f control",
    "Zo\xC3\xAB, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, \xE2\x82\xAC, \xF0\x9F\x98\x80",
    "",
};

// Appends code point `cp` as UTF-8.
void AppendUtf8(std::string& out, unsigned cp) {
  // The length follows from the range of `cp`: one byte below 0x80, two below 0x800, three below
  // 0x10000, otherwise four. The first byte carries the top bits and the length mark, each later
  // one 0x80 plus six bits.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, the next six bits are 0x02 and the last six 0x2C.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A strict reader for one line of the JSON sink: an object whose values are all strings.
// Returns nullopt for anything that is not valid JSON of that shape (raw control characters,
// unknown escapes, unpaired surrogates, trailing bytes).
class FlatJsonObjectReader {
 public:
  explicit FlatJsonObjectReader(std::string_view text) : text_(text) {}

  // Goes through the text once from pos_, which is not reset, so a reader serves one line and one
  // call. At least one member is required: "{}" fails when no key is found.
  std::optional<std::map<std::string, std::string>> Read() {
    std::map<std::string, std::string> members;
    if (!Take('{')) return std::nullopt;
    do {
      auto key = ReadString();
      if (!key || !Take(':')) return std::nullopt;
      auto value = ReadString();
      // A repeated key is refused, since the map would otherwise hide that the sink wrote a member
      // twice. An unquoted number is refused too, because ReadString wants an opening quote.
      if (!value || members.count(*key)) return std::nullopt;
      members[*key] = *value;
      keys_.push_back(*key);
    } while (Take(','));
    // Bytes left after the closing brace mean that two entries ran together on one line.
    if (!Take('}') || pos_ != text_.size()) return std::nullopt;
    return members;
  }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  // Consumes `c` only when it is the next byte; otherwise pos_ stays, so the caller can try
  // something else. Blanks are not skipped, so the object has to be written without any between
  // its tokens.
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
    return false;
  }
  std::optional<unsigned> ReadHex4() {
    // Checked before the loop, which then reads four bytes without looking at the end again.
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      // Makes room for the next digit: "00e9" goes through 0, 0, 0xE and ends as 0xE9.
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        return std::nullopt;
    }
    return value;
  }
  // Returns the decoded contents between two quotes. An empty string is a valid result and differs
  // from nullopt, which stands for a malformed or unfinished string.
  std::optional<std::string> ReadString() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      // `c` is unsigned so that the bytes of non-ASCII UTF-8, 0x80 and above, do not compare as
      // negative numbers and get refused here as control characters.
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      // A line cut off right after a backslash has no escape character to read.
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      static const std::map<char, char> kSimple = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},
                                                   {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                                   {'r', '\r'}, {'t', '\t'}};
      if (auto it = kSimple.find(e); it != kSimple.end()) {
        out.push_back(it->second);
      } else if (e == 'u') {
        auto cp = ReadHex4();
        // A low surrogate may only follow a high one. Refusing it here, and requiring the pair
        // below, means that AppendUtf8 is not given a surrogate.
        if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return std::nullopt;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (!Take('\\') || !Take('u')) return std::nullopt;
          auto low = ReadHex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        AppendUtf8(out, *cp);
      } else {
        return std::nullopt;
      }
    }
    // The text ended before the closing quote, as in a torn line.
    return std::nullopt;
  }

  // A view, not a copy: the line must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  // The keys in the order they were read, which the sorted map loses; the test of the member order
  // needs it.
  std::vector<std::string> keys_;
};

// Splits at "\n" only and keeps any "\r". A last piece without a line break counts as a line,
// while a final "\n" adds no empty one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Uses EXPECT because ASSERT macros return without a value and need a void function. After a
// failure the map is empty, so a caller's ["text"] gives "" instead of crashing.
std::map<std::string, std::string> ParseLine(const std::string& line) {
  auto members = FlatJsonObjectReader(line).Read();
  EXPECT_TRUE(members.has_value()) << "not a flat JSON object: " << line;
  return members.value_or(std::map<std::string, std::string>{});
}

TEST(EventTypeNameTest, NamesEveryType) {
  EXPECT_EQ(EventTypeName(EventType::kInformation), "information");
  EXPECT_EQ(EventTypeName(EventType::kWarning), "warning");
  EXPECT_EQ(EventTypeName(EventType::kError), "error");
}

TEST(MemoryEventSinkTest, AwkwardTextsSurviveUnchanged) {
  MemoryEventSink sink;
  for (const auto& text : kAwkwardTexts) {
    EXPECT_TRUE(sink.Report("Tessaly", EventType::kWarning, text));
  }
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), kAwkwardTexts.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (RecordedEvent{"Tessaly", EventType::kWarning, kAwkwardTexts[i]}));
  }
}

// The entry refused while unreachable must not turn up later, once the sink is reachable again.
TEST(MemoryEventSinkTest, UnreachableSinkRecordsNothing) {
  MemoryEventSink sink;
  sink.set_reachable(false);
  EXPECT_FALSE(sink.Report("Rowlink", EventType::kError, "lost"));
  sink.set_reachable(true);
  EXPECT_TRUE(sink.Report("Rowlink", EventType::kError, "kept"));
  EXPECT_EQ(sink.Events(), (std::vector<RecordedEvent>{{"Rowlink", EventType::kError, "kept"}}));
}

TEST(StderrEventSinkTest, WritesSourceTypeAndTextUnchanged) {
  TempDir dir;
  const std::string path = dir.File("stderr.txt");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto sink = NewStderrEventSink(fd);
  // The whole file is compared rather than its lines, because this sink leaves line breaks in a
  // text as they are, so one entry may span several lines.
  std::string expected;
  const EventType types[] = {EventType::kInformation, EventType::kWarning, EventType::kError};
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    const EventType type = types[i % 3];
    EXPECT_TRUE(sink->Report("Tessaly Gateway", type, kAwkwardTexts[i]));
    expected +=
        "Tessaly Gateway: " + std::string(EventTypeName(type)) + ": " + kAwkwardTexts[i] + "\n";
  }
  ::close(fd);
  EXPECT_EQ(ReadFile(path), expected);
}

// The number of a closed descriptor makes the write fail with EBADF. The read end stays open
// meanwhile, so this is not the case of a pipe without a reader.
TEST(StderrEventSinkTest, ClosedDescriptorIsUnreachable) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  auto sink = NewStderrEventSink(fds[1]);
  EXPECT_FALSE(sink->Report("Tessaly", EventType::kInformation, "nowhere"));
  ::close(fds[0]);
}

TEST(JsonFileEventSinkTest, LinesParseBackToTheOriginalTexts) {
  TempDir dir;
  const std::string path = dir.File("events.jsonl");
  auto sink = NewJsonFileEventSink(path);
  for (const auto& text : kAwkwardTexts) {
    EXPECT_TRUE(sink->Report("Tessaly", EventType::kError, text));
  }
  const auto lines = Lines(ReadFile(path));
  // One line per text, including the empty one and the one with line breaks, shows that breaks are
  // escaped and not written raw.
  ASSERT_EQ(lines.size(), kAwkwardTexts.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FlatJsonObjectReader reader(lines[i]);
    const auto members = reader.Read();
    ASSERT_TRUE(members.has_value()) << lines[i];
    EXPECT_THAT(reader.keys(), ::testing::ElementsAre("time", "source", "type", "text"));
    EXPECT_EQ(members->at("source"), "Tessaly");
    EXPECT_EQ(members->at("type"), "error");
    EXPECT_EQ(members->at("text"), kAwkwardTexts[i]);
    EXPECT_THAT(members->at("time"),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{3}Z"));
  }
}

// Fields follow the text as members of their own; numbers unquoted, texts escaped.
TEST(JsonFileEventSinkTest, FieldsAreMembersOfTheirOwn) {
  TempDir dir;
  const std::string path = dir.File("events.jsonl");
  auto sink = NewJsonFileEventSink(path);
  const EventField fields[] = {
      {"client", "127.0.0.1"}, {"driver", "a\"b\n"}, {"answer_bytes", "1834", true}};
  EXPECT_TRUE(sink->ReportWithFields("Tessaly", EventType::kInformation, "done", fields));
  const auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  // Only the end is compared, as the line starts with the current time. The raw string means that
  // \" and \n are the escapes themselves, two characters each.
  EXPECT_THAT(lines[0],
              ::testing::EndsWith(
                  R"(,"text":"done","client":"127.0.0.1","driver":"a\"b\n","answer_bytes":1834})"));
  // FlatJsonObjectReader would refuse this line for its unquoted number; ReadJsonEventLine has to
  // accept it.
  EXPECT_EQ(ReadJsonEventLine(lines[0])->text, "done");
}

TEST(JournalEventSinkTest, FieldsGoOutUnderTheirNamesInUpperCase) {
  const EventField fields[] = {{"client", "127.0.0.1"}, {"answer_bytes", "0", true}};
  // Looks at the fields before they are sent, so no running journal is needed. The `number` flag
  // makes no difference here, and the "%" and the final line break of the text stay.
  EXPECT_THAT(JournalEntryFields("Tessaly", EventType::kWarning, "50% done\n", fields),
              ::testing::ElementsAre("SYSLOG_IDENTIFIER=Tessaly", "PRIORITY=4",
                                     "MESSAGE=50% done\n", "CLIENT=127.0.0.1", "ANSWER_BYTES=0"));
}

TEST(JsonEventLineTest, ReadsBackWhatTheSinkWroteAndNothingElse) {
  TempDir dir;
  const std::string path = dir.File("events.jsonl");
  auto sink = NewJsonFileEventSink(path);
  const EventType types[] = {EventType::kInformation, EventType::kWarning, EventType::kError};
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    EXPECT_TRUE(sink->Report("Rowlink", types[i % 3], kAwkwardTexts[i]));
  }
  const auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), kAwkwardTexts.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<JsonEventLine> entry = ReadJsonEventLine(lines[i]);
    ASSERT_TRUE(entry.has_value()) << lines[i];
    EXPECT_EQ(entry->source, "Rowlink");
    EXPECT_EQ(entry->type, types[i % 3]);
    EXPECT_EQ(entry->text, kAwkwardTexts[i]);
  }
  // Lines from elsewhere may use escapes for characters that need none, and may lack time and
  // source; type and text are enough.
  EXPECT_EQ(ReadJsonEventLine(R"({"type":"error","text":"\ud83d\ude00 \u00e9 \/"})")->text,
            "\xF0\x9F\x98\x80 \xC3\xA9 /");
  // In turn: nothing, no members, no text, a string cut off, an unknown escape, a text that is a
  // number, and the start of the sink's own stderr message.
  for (const char* line : {"", "{}", R"({"type":"error"})", R"({"type":"error","text":"x)",
                           R"({"type":"error","text":"\q"})", R"({"type":"error","text":1})",
                           "cannot write the event log"}) {
    EXPECT_FALSE(ReadJsonEventLine(line).has_value()) << line;
  }
}

TEST(JsonFileEventSinkTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string read_back;
  };
  const std::string kReplacement = "\xEF\xBF\xBD";
  // Every byte that belongs to no valid sequence becomes one replacement character, so the three
  // bytes of an encoded surrogate give three. The last case would be U+110000, just above the
  // highest code point. The first literal is split because "\xFFb" would take the b as another hex
  // digit.
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},                                    // never valid
      {"\x80", kReplacement},                                        // stray continuation
      {"caf\xC3", "caf" + kReplacement},                             // truncated at the end
      {"\xC0\xAF", kReplacement + kReplacement},                     // overlong "/"
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
  };
  TempDir dir;
  const std::string path = dir.File("events.jsonl");
  auto sink = NewJsonFileEventSink(path);
  for (const auto& c : cases) EXPECT_TRUE(sink->Report("Tessaly", EventType::kWarning, c.text));
  const auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(ParseLine(lines[i])["text"], cases[i].read_back) << lines[i];
  }
}

TEST(JsonFileEventSinkTest, FileThatCannotBeOpenedIsUnreachable) {
  TempDir dir;
  // The sink creates a missing file but not a missing folder.
  auto sink = NewJsonFileEventSink(dir.File("missing-folder/events.jsonl"));
  EXPECT_FALSE(sink->Report("Tessaly", EventType::kInformation, "nowhere"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing-folder"));
}

// A file size limit stands in for a full disk: a write that crosses it is cut short there,
// and the next ones fail.
TEST(JsonFileEventSinkTest, AFullDiskTearsNoLaterEntryAndIsSaidOnceOnStderr) {
  TempDir dir;
  const std::string path = dir.File("events.jsonl");
  const std::string stderr_path = dir.File("stderr.txt");
  // The size limit, the signal setting and the redirected stderr stay in the child. With SIGXFSZ
  // ignored there, a write at the limit fails instead of ending the process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::signal(SIGXFSZ, SIG_IGN);
    auto sink = NewJsonFileEventSink(path);
    bool as_expected = sink->Report("Tessaly", EventType::kInformation, "before");
    // Room for 40 more bytes: the next line, with its 200 letters, is cut short, and the one after
    // it finds no room at all. Only the soft limit is lowered, so that it can be raised again
    // below.
    const rlimit full{static_cast<rlim_t>(std::filesystem::file_size(path) + 40), RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &full);
    as_expected &= !sink->Report("Tessaly", EventType::kInformation, std::string(200, 't'));
    as_expected &= !sink->Report("Tessaly", EventType::kInformation, "lost while full");
    const rlimit freed{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &freed);
    as_expected &= sink->Report("Tessaly", EventType::kInformation, "after");
    // Test failures recorded in the child would not reach the parent, so the result travels as the
    // exit status. _exit skips the destructors, which would otherwise delete the directory that
    // the parent still reads.
    _exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto lines = Lines(ReadFile(path));
  // The entry "lost while full" leaves no line, and the torn one is ended before "after" is
  // written.
  ASSERT_EQ(lines.size(), 3u) << ReadFile(path);
  EXPECT_EQ(ParseLine(lines[0])["text"], "before");
  EXPECT_FALSE(FlatJsonObjectReader(lines[1]).Read().has_value());  // the torn entry alone
  EXPECT_EQ(ParseLine(lines[2])["text"], "after");
  // One message for two failures in a row. A write cut short sets no errno, yet the message names
  // ENOSPC.
  EXPECT_THAT(
      Lines(ReadFile(stderr_path)),
      ::testing::ElementsAre("cannot write the event log " + path + ": " + std::strerror(ENOSPC)));
}

TEST(JsonFileEventSinkTest, ConcurrentThreadsAndProcessesNeverInterleave) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  constexpr int kEntriesEach = 150;
  TempDir dir;
  const std::string path = dir.File("events.jsonl");
  // Long texts make a torn or interleaved write likely to show.
  const auto text_of = [](int writer, int entry) {
    return "writer " + std::to_string(writer) + " entry " + std::to_string(entry) + " " +
           std::string(1500, static_cast<char>('a' + writer % 26)) + " \"%s\"\n\xE2\x82\xAC";
  };
  const auto write_entries = [&](int writer) {
    auto sink = NewJsonFileEventSink(path);
    for (int entry = 0; entry < kEntriesEach; ++entry) {
      if (!sink->Report("Tessaly", EventType::kInformation, text_of(writer, entry))) return false;
    }
    return true;
  };

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children are forked before any thread starts, because a child gets only the calling
    // thread and would keep locks held by others locked for good.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Threads are writers 0 to 3 and processes 4 to 6, so each text tells who wrote it.
    if (pid == 0) _exit(write_entries(kThreads + p) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  // Not vector<bool>, which packs its elements into shared bytes: threads setting neighbouring
  // ones would race.
  std::vector<char> thread_ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { thread_ok[t] = write_entries(t); });
  }
  for (auto& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (char ok : thread_ok) EXPECT_TRUE(ok);

  std::map<int, int> next_entry;  // writer -> the entry expected next from it
  const auto lines = Lines(ReadFile(path));
  // 7 writers with 150 entries each: 1050 lines. A torn or joined line would change the count or
  // fail to parse.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>((kProcesses + kThreads) * kEntriesEach));
  for (const auto& line : lines) {
    const std::string text = ParseLine(line)["text"];
    int writer = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "writer %d", &writer), 1) << line.substr(0, 80);
    // Writers may alternate in any way, but the entries of one writer must appear in order, none
    // missing or repeated. A new writer starts at 0, the map's default.
    ASSERT_EQ(text, text_of(writer, next_entry[writer]));
    ++next_entry[writer];
  }
  EXPECT_EQ(next_entry.size(), static_cast<std::size_t>(kProcesses + kThreads));
}

TEST(JournalEventSinkTest, ReachableExactlyWhenTheJournalIsRunning) {
  // The path is a string_view, which does not promise a terminating zero, hence the std::string.
  const bool journal_running = ::access(std::string(kJournalSocketPath).c_str(), F_OK) == 0;
  auto sink = NewJournalEventSink();
  EXPECT_EQ(sink->Report("tessaly-test", EventType::kInformation, kAwkwardTexts[0]),
            journal_running);
}

// Redirects this process's stderr into a file for the lifetime of the object.
class CapturedStderr {
 public:
  CapturedStderr() : path_(dir_.File("stderr.txt")) {
    // Empties the stream's buffer first, so that earlier output goes to the old target. The
    // redirection itself works on descriptor 2 and so also catches writes that bypass the stream.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { Release(); }
  // Restores stderr and returns what was written meanwhile.
  std::string Release() {
    // Setting saved_ to -1 makes a second call harmless: the destructor calls Release again after
    // a test has already done so.
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return ReadFile(path_);
  }

 private:
  // Declared before path_, which is built from it; members are initialised in this order.
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

TEST(SelectEventSinkTest, ChoosesBySetting) {
  TempDir dir;
  const std::string json_path = dir.File("chosen.jsonl");
  {
    CapturedStderr captured;
    SelectEventSink("stderr")->Report("Rowlink", EventType::kWarning, "to stderr");
    SelectEventSink(json_path.c_str())->Report("Rowlink", EventType::kWarning, "to file");
    // The exact comparison also shows that the JSON file sink wrote nothing to stderr.
    EXPECT_EQ(captured.Release(), "Rowlink: warning: to stderr\n");
  }
  const auto lines = Lines(ReadFile(json_path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ParseLine(lines[0])["text"], "to file");
}

TEST(SelectEventSinkTest, UnusableSettingFallsBackToStderrAndSaysSo) {
  // "" is a set but empty variable, unlike null, and "Journal" shows that case matters.
  for (const char* value : {"", "relative/events.jsonl", "Journal"}) {
    CapturedStderr captured;
    SelectEventSink(value)->Report("Tessaly", EventType::kInformation, "kept");
    EXPECT_EQ(captured.Release(),
              "tessaly: warning: TESSALY_EVENTLOG must be journal, stderr or an absolute path; "
              "events go to stderr\nTessaly: information: kept\n")
        << "value: " << value;
  }
}

TEST(DefaultEventSinkTest, ScopedReplacementReceivesEventsAndIsRestored) {
  auto outer = std::make_shared<MemoryEventSink>();
  auto inner = std::make_shared<MemoryEventSink>();
  ScopedDefaultEventSink use_outer(outer);
  {
    ScopedDefaultEventSink use_inner(inner);
    EXPECT_EQ(DefaultEventSink(), inner);
    EXPECT_TRUE(ReportEvent("Tessaly", EventType::kInformation, "inner"));
    // ReportEvent passes on the sink's false, and the refused entry does not go to `outer`
    // instead.
    inner->set_reachable(false);
    EXPECT_FALSE(ReportEvent("Tessaly", EventType::kInformation, "dropped"));
  }
  // `use_inner` has ended and put `outer` back. Such objects must end in the reverse order of
  // their creation, as nested scopes do, or an older sink would be restored over a newer one.
  EXPECT_TRUE(ReportEvent("Tessaly", EventType::kError, "outer"));
  EXPECT_EQ(inner->Events(),
            (std::vector<RecordedEvent>{{"Tessaly", EventType::kInformation, "inner"}}));
  EXPECT_EQ(outer->Events(), (std::vector<RecordedEvent>{{"Tessaly", EventType::kError, "outer"}}));
}

}  // namespace
}  // namespace tessaly::platform
