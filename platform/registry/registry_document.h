#pragma once

// One registry file's contents, parsed: the lines as stored (so that everything a change
// does not touch is written back byte for byte) and an index of keys and values for reads.
// A value type: copy it, change the copy, and swap it in to make a batch atomic.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/registry/registry_store.h"

namespace tessaly::platform {

class RegistryDocument {
 public:
  // Never fails: lines that cannot be read are kept as they are and otherwise ignored, and
  // so are the values below a key line that cannot be read.
  explicit RegistryDocument(std::string_view text = "");

  // The contents in file form. Parsing Text() gives back an equal document.
  std::string Text() const;

  // True when every line is blank, a comment, the "REGEDIT4" header, a key line or a value
  // line below a key line, each as the grammar has it. A file cut off in mid-value (an edit
  // that is not atomic) or holding anything else is not, and the stores read it as empty:
  // its other values alone would read as though the cut-off one had never been set.
  bool WellFormed() const;

  // Applies the changes in order. On std::errc::invalid_argument (see RegistryStore::Apply)
  // the document is unchanged.
  std::error_code Apply(const RegistryBatch& batch);

  // As RegistryStore's methods of the same names.
  std::optional<std::string> ReadText(Hive hive, std::string_view key_path,
                                      std::string_view value_name, std::size_t buffer_bytes) const;
  bool KeyExists(Hive hive, std::string_view key_path) const;
  std::vector<std::string> ListSubkeys(Hive hive, std::string_view key_path) const;

  // One line of the file as a checker sees it: where it is (1-based, its first line for a
  // value continued over several), and the value name as spelled (empty for "@" and for a
  // line that cannot be read).
  struct CheckedLine {
    enum class Kind {
      kValue,       // a value of the key
      kUnreadable,  // a line outside the grammar, anywhere (see WellFormed)
      kBadKeyLine,  // a key line that cannot be read, anywhere
    };
    Kind kind;
    std::size_t line_number;
    std::string name;
  };
  // In file order: every value line in the sections of key_path, and every line of the file
  // that makes it not WellFormed. Comments, blank lines and other keys' values are left out.
  std::vector<CheckedLine> LinesForCheck(Hive hive, std::string_view key_path) const;

 private:
  enum class LineKind { kOther, kComment, kKey, kBadKey, kValue };
  struct Line {
    std::string raw;  // as stored, continuation lines included, without the final line end
    std::string end;  // "\n", "\r\n", or "" for a last line without one
    LineKind kind = LineKind::kOther;
    Hive hive = Hive::HKEY_LOCAL_MACHINE;  // kKey
    std::string name;    // kKey: the key path, kValue: the value name, both as spelled
    std::string folded;  // FoldCase(name)
    std::string data;    // kValue
  };
  struct Key {
    std::string key_path;                       // as first spelled
    std::map<std::string, std::string> values;  // folded name -> data
  };
  using KeyId = std::pair<Hive, std::string>;  // the hive and the folded path

  void Parse(std::string_view text);
  void Reindex();
  const Key* FindKey(Hive hive, std::string_view key_path) const;

  // A line that makes the document not WellFormed.
  static bool IsOutsideTheGrammar(const Line& line);
  static bool IsHeaderOf(const Line& line, Hive hive, std::string_view folded_path);
  static bool IsInSubtree(const Line& line, Hive hive, std::string_view folded_path);
  std::size_t SectionEnd(std::size_t header) const;
  void Insert(std::size_t at, Line line);
  // Removes the lines for which `drop` is true, calling it once per line from first to last
  // with the line still in lines_ (so its address gives its index). A removed line that
  // follows an unreadable value ending in "\" leaves a blank line, so that the value does not
  // take the next line as its continuation.
  void DropLines(const std::function<bool(const Line&)>& drop);
  void SetString(const RegistryChange& change);
  void CreateKey(const RegistryChange& change);
  void DeleteValue(const RegistryChange& change);
  void DeleteKey(const RegistryChange& change);
  std::size_t AppendKeyLine(Hive hive, std::string_view key_path);
  Line NewLine(std::string raw) const;

  std::vector<Line> lines_;
  std::string line_end_ = "\n";  // for new lines: the first line's end
  std::map<KeyId, Key> keys_;    // every key, those only implied by a key below included
};

}  // namespace tessaly::platform
