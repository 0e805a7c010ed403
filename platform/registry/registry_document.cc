/*
 * Holds a registry file as a list of lines with their exact spelling and, beside it, an index of
 * folded key paths and value names. Parsing sorts the text into lines, then Reindex derives the
 * index from them. Lookups go to the index, while changes and the check for unreadable lines work
 * on the line list, so that comments, blank lines and spelling survive an edit. Apply rebuilds the
 * index after its last change. Code that alters the lines must end in a Reindex, or lookups answer
 * from the old contents.
 */
#include "platform/registry/registry_document.h"

#include <algorithm>
#include <functional>

#include "platform/registry/regedit_syntax.h"

namespace tessaly::platform {

namespace {

constexpr std::string_view kFileHeader = "REGEDIT4";

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Unlike TrimLeft this also takes carriage returns: a last line without a line feed can still
// carry one, as can a line with several before its line feed.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsBlankLine(std::string_view raw) { return TrimRight(TrimLeft(raw)).empty(); }

// Splits `text` into lines; each keeps its content and, apart, its line end.
std::vector<std::pair<std::string_view, std::string_view>> SplitLines(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      lines.emplace_back(text, std::string_view());
      break;
    }
    // A carriage return just before the line feed belongs to the line end: "ab\r\n" has its line
    // feed at 3, so the content is "ab" and the end is "\r\n".
    std::size_t content = newline > 0 && text[newline - 1] == '\r' ? newline - 1 : newline;
    lines.emplace_back(text.substr(0, content), text.substr(content, newline + 1 - content));
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace

RegistryDocument::RegistryDocument(std::string_view text) {
  Parse(text);
  Reindex();
}

void RegistryDocument::Parse(std::string_view text) {
  auto physical = SplitLines(text);
  // Lines added later use the end of the first line, so a CRLF file stays CRLF. A text that is
  // empty or has no line feed leaves the default.
  if (!physical.empty() && !physical.front().second.empty()) {
    line_end_ = std::string(physical.front().second);
  }
  // Values count only below a key line that parsed. Before the first key, or after a malformed
  // one, they stay kOther and thus make the file not well formed, instead of landing in the wrong
  // key.
  bool in_valid_key = false;
  for (std::size_t i = 0; i < physical.size(); ++i) {
    Line line;
    line.raw = std::string(physical[i].first);
    line.end = std::string(physical[i].second);
    std::string_view content = TrimLeft(physical[i].first);
    if (content.starts_with(';')) {
      line.kind = LineKind::kComment;
    } else if (content.starts_with('[')) {
      std::optional<KeyLine> key = ParseKeyLine(content);
      in_valid_key = key.has_value();
      line.kind = key ? LineKind::kKey : LineKind::kBadKey;
      if (key) {
        line.hive = key->hive;
        line.name = std::move(key->key_path);
        line.folded = FoldCase(line.name);
      }
    } else if (content.starts_with('"') || content.starts_with('@')) {
      // A hex value may go on over several lines, each but the last ending in "\".
      std::string logical(content);
      if (ContinuesOnNextLine(content, true)) {
        logical = TrimRight(content);
        // `logical` collects the joined value for the parser while `raw` keeps the physical lines.
        // `"A"=hex:61,\` followed by `  62,00` parses as `"A"=hex:61,62,00`, yet is written back
        // as two lines.
        while (ContinuesOnNextLine(logical, false) && i + 1 < physical.size() &&
               IsContinuationPiece(physical[i + 1].first)) {
          logical = TrimRight(logical);
          logical.pop_back();
          ++i;
          // The end of the piece before goes inside `raw` and the end of the newest piece becomes
          // the end of the whole. Text() therefore gives back the same bytes, and LinesForCheck
          // can count the physical lines from `raw`.
          line.raw += line.end;
          line.raw += physical[i].first;
          line.end = std::string(physical[i].second);
          logical += TrimRight(TrimLeft(physical[i].first));
        }
      }
      std::optional<ValueLine> value = ParseValueLine(logical);
      if (value && in_valid_key) {
        line.kind = LineKind::kValue;
        line.name = std::move(value->name);
        line.folded = FoldCase(line.name);
        line.data = std::move(value->data);
      }
    }
    lines_.push_back(std::move(line));
  }
}

void RegistryDocument::Reindex() {
  keys_.clear();
  Key* current = nullptr;
  for (const Line& line : lines_) {
    if (line.kind == LineKind::kKey) {
      // Every key above this one exists too, even without a line of its own.
      for (std::size_t end = line.name.find('\\'); end != std::string::npos;
           end = line.name.find('\\', end + 1)) {
        // Folding changes no lengths, so one offset cuts both spellings. `SOFTWARE\Tessaly\Sub`
        // enters `SOFTWARE` and `SOFTWARE\Tessaly`; a key already present keeps its first spelling
        // and its values.
        keys_.try_emplace({line.hive, line.folded.substr(0, end)},
                          Key{line.name.substr(0, end), {}});
      }
      // A key with several sections gets one entry, into which the values of all of them are
      // merged.
      current = &keys_.try_emplace({line.hive, line.folded}, Key{line.name, {}}).first->second;
    } else if (line.kind == LineKind::kBadKey) {
      current = nullptr;
    } else if (line.kind == LineKind::kValue && current != nullptr) {
      current->values[line.folded] = line.data;  // the last of two equal names wins
    }
  }
}

std::string RegistryDocument::Text() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i].raw;
    bool last = i + 1 == lines_.size();
    // The last line of a file may lack a line end. Once something is appended after it, it needs
    // one, or the two lines would run together.
    text += lines_[i].end.empty() && !last ? line_end_ : lines_[i].end;
  }
  return text;
}

// Blank lines and the file header are kOther too but are allowed, the header at any position. What
// remains is text that could not be read as a key, value or comment.
bool RegistryDocument::IsOutsideTheGrammar(const Line& line) {
  if (line.kind == LineKind::kBadKey) return true;
  if (line.kind != LineKind::kOther) return false;
  const std::string_view content = TrimRight(TrimLeft(line.raw));
  return !content.empty() && content != kFileHeader;
}

bool RegistryDocument::WellFormed() const {
  return std::ranges::none_of(lines_, IsOutsideTheGrammar);
}

const RegistryDocument::Key* RegistryDocument::FindKey(Hive hive, std::string_view key_path) const {
  auto found = keys_.find({hive, FoldCase(key_path)});
  return found == keys_.end() ? nullptr : &found->second;
}

std::optional<std::string> RegistryDocument::ReadText(Hive hive, std::string_view key_path,
                                                      std::string_view value_name,
                                                      std::size_t buffer_bytes) const {
  const Key* key = FindKey(hive, key_path);
  if (key == nullptr) return std::nullopt;
  auto value = key->values.find(FoldCase(value_name));
  // The size counts the stored zero byte: "1" takes 2 bytes, so a buffer of 1 yields nullopt, not
  // a shortened text.
  if (value == key->values.end() || value->second.size() > buffer_bytes) return std::nullopt;
  const std::string& data = value->second;
  // Text ends at the first zero byte, so hex data 61,00,62 reads as "a". Data without a zero byte
  // is returned whole.
  return data.substr(0, data.find('\0'));
}

// The empty path stands for the hive itself, which exists even in an empty document.
bool RegistryDocument::KeyExists(Hive hive, std::string_view key_path) const {
  return key_path.empty() || FindKey(hive, key_path) != nullptr;
}

std::vector<std::string> RegistryDocument::ListSubkeys(Hive hive, std::string_view key_path) const {
  std::string prefix = key_path.empty() ? "" : FoldCase(key_path) + "\\";
  std::vector<std::string> names;
  // Keys are ordered by hive and folded path, so all paths with this prefix are adjacent and the
  // walk can stop at the first that lacks it.
  for (auto it = keys_.lower_bound({hive, prefix});
       it != keys_.end() && it->first.first == hive && it->first.second.starts_with(prefix); ++it) {
    // For `SOFTWARE`, the entry `SOFTWARE\Tessaly` leaves `Tessaly` and is listed;
    // `SOFTWARE\Tessaly\Sub` leaves a backslash and is skipped. An empty rest is the hive's own
    // entry.
    std::string_view rest = std::string_view(it->second.key_path).substr(prefix.size());
    if (!rest.empty() && rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

// Reports the values of the one key asked for, but malformed key lines and unreadable lines from
// the whole file, since those cannot be assigned to a key.
std::vector<RegistryDocument::CheckedLine> RegistryDocument::LinesForCheck(
    Hive hive, std::string_view key_path) const {
  const std::string folded = FoldCase(key_path);
  std::vector<CheckedLine> found;
  bool in_key = false;
  std::size_t number = 1;
  for (const Line& line : lines_) {
    if (line.kind == LineKind::kKey) {
      in_key = IsHeaderOf(line, hive, folded);
    } else if (line.kind == LineKind::kBadKey) {
      in_key = false;
      found.push_back({CheckedLine::Kind::kBadKeyLine, number, {}});
    } else if (in_key && line.kind == LineKind::kValue) {
      found.push_back({CheckedLine::Kind::kValue, number, line.name});
    } else if (IsOutsideTheGrammar(line)) {
      found.push_back({CheckedLine::Kind::kUnreadable, number, {}});
    }
    number += static_cast<std::size_t>(std::count(line.raw.begin(), line.raw.end(), '\n')) + 1;
  }
  return found;
}

std::error_code RegistryDocument::Apply(const RegistryBatch& batch) {
  // The whole batch is checked before the first edit, so a refused batch changes nothing. An empty
  // key path is refused as well, which keeps a hive itself from being deleted.
  for (const RegistryChange& change : batch.changes()) {
    if (!IsStorableKeyPath(change.key_path) || !IsStorableText(change.value_name) ||
        !IsStorableText(change.text)) {
      return std::make_error_code(std::errc::invalid_argument);
    }
  }
  // Changes run in batch order, and each sees the effect of those before it because they search
  // the lines, not the index, which is stale until the Reindex below.
  for (const RegistryChange& change : batch.changes()) {
    switch (change.kind) {
      case RegistryChange::Kind::kSetString:
        SetString(change);
        break;
      case RegistryChange::Kind::kCreateKey:
        CreateKey(change);
        break;
      case RegistryChange::Kind::kDeleteValue:
        DeleteValue(change);
        break;
      case RegistryChange::Kind::kDeleteKey:
        DeleteKey(change);
        break;
    }
  }
  Reindex();
  return {};
}

bool RegistryDocument::IsHeaderOf(const Line& line, Hive hive, std::string_view folded_path) {
  return line.kind == LineKind::kKey && line.hive == hive && line.folded == folded_path;
}

// The backslash test keeps siblings apart: `SOFTWARE\Tess` is a prefix of `SOFTWARE\Tessaly` but
// not its parent. The size test must come first, as it makes the index valid.
bool RegistryDocument::IsInSubtree(const Line& line, Hive hive, std::string_view folded_path) {
  return IsHeaderOf(line, hive, folded_path) ||
         (line.kind == LineKind::kKey && line.hive == hive &&
          line.folded.size() > folded_path.size() && line.folded.starts_with(folded_path) &&
          line.folded[folded_path.size()] == '\\');
}

// A malformed key line ends a section too, matching Parse, which gives the values after it to no
// key.
std::size_t RegistryDocument::SectionEnd(std::size_t header) const {
  std::size_t end = header + 1;
  while (end < lines_.size() && lines_[end].kind != LineKind::kKey &&
         lines_[end].kind != LineKind::kBadKey) {
    ++end;
  }
  return end;
}

RegistryDocument::Line RegistryDocument::NewLine(std::string raw) const {
  Line line;
  line.raw = std::move(raw);
  line.end = line_end_;
  return line;
}

void RegistryDocument::Insert(std::size_t at, Line line) {
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

std::size_t RegistryDocument::AppendKeyLine(Hive hive, std::string_view key_path) {
  if (lines_.empty()) lines_.push_back(NewLine(std::string(kFileHeader)));
  // A blank line sets the new section apart, unless the file already ends in one. A new file
  // becomes header, blank line, key line.
  if (!IsBlankLine(lines_.back().raw)) lines_.push_back(NewLine(""));
  Line header = NewLine(FormatKeyLine(hive, key_path));
  header.kind = LineKind::kKey;
  header.hive = hive;
  header.name = std::string(key_path);
  header.folded = FoldCase(key_path);
  lines_.push_back(std::move(header));
  return lines_.size() - 1;
}

// Searches every section of the key, since a file may repeat both a key and a value name.
void RegistryDocument::SetString(const RegistryChange& change) {
  const std::string folded_path = FoldCase(change.key_path);
  const std::string folded_name = FoldCase(change.value_name);
  std::vector<std::size_t> occurrences;
  std::optional<std::size_t> last_header;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!IsHeaderOf(lines_[i], change.hive, folded_path)) continue;
    last_header = i;
    for (std::size_t j = i + 1, end = SectionEnd(i); j < end; ++j) {
      if (lines_[j].kind == LineKind::kValue && lines_[j].folded == folded_name) {
        occurrences.push_back(j);
      }
    }
  }

  if (!occurrences.empty()) {
    // Rewrite the value that reads win, keeping its spelling, and drop the ones it hides.
    Line& kept = lines_[occurrences.back()];
    kept.raw = FormatStringValueLine(kept.name, change.text);
    kept.data = change.text + '\0';
    occurrences.pop_back();  // the rest stay in ascending order
    DropLines([&](const Line& line) {
      // The index comes from the line's address, which works because DropLines passes references
      // into `lines_` and replaces that vector only after its loop.
      const auto index = static_cast<std::size_t>(&line - lines_.data());
      return std::binary_search(occurrences.begin(), occurrences.end(), index);
    });
    return;
  }

  std::size_t header = last_header ? *last_header : AppendKeyLine(change.hive, change.key_path);
  // A new value goes right after the section's last value, or under the header if there is none,
  // so trailing blank lines and comments stay below it.
  std::size_t at = header + 1;
  for (std::size_t j = header + 1, end = SectionEnd(header); j < end; ++j) {
    if (lines_[j].kind == LineKind::kValue) at = j + 1;
  }
  Line value = NewLine(FormatStringValueLine(change.value_name, change.text));
  value.kind = LineKind::kValue;
  value.name = change.value_name;
  value.folded = folded_name;
  // Stored with the zero byte, as a parsed string is, so ReadText applies the same size limit
  // before and after the file is read again.
  value.data = change.text + '\0';
  Insert(at, std::move(value));
}

void RegistryDocument::CreateKey(const RegistryChange& change) {
  const std::string folded_path = FoldCase(change.key_path);
  // Looks for a line, not an index entry: a key that exists only through a subkey gets its own
  // line here and so outlives the deletion of that subkey.
  bool has_line = std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
    return IsHeaderOf(line, change.hive, folded_path);
  });
  if (!has_line) AppendKeyLine(change.hive, change.key_path);
}

// Calls `drop` once per line, before that line is moved from; the callers' lambdas depend on both
// the order and the intact contents.
void RegistryDocument::DropLines(const std::function<bool(const Line&)>& drop) {
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {  // in order: `drop` follows the sections as it goes
    if (!drop(line)) {
      kept.push_back(std::move(line));
    } else if (!kept.empty() && kept.back().kind == LineKind::kOther &&
               TrimRight(kept.back().raw).ends_with('\\')) {
      // An unreadable value that ends in "\" would take the next line as its continuation
      // once this line is gone; a blank line in its place keeps the value as it reads now.
      Line blank;
      // Taking over the dropped line's end keeps the file's line-end style. In a run of dropped
      // lines one blank is enough, because the blank is then the last kept line.
      blank.end = std::move(line.end);
      kept.push_back(std::move(blank));
    }
  }
  lines_ = std::move(kept);
}

// Removes the value from every section of the key, so that no earlier duplicate comes back into
// view. A missing key or value is no error.
void RegistryDocument::DeleteValue(const RegistryChange& change) {
  const std::string folded_path = FoldCase(change.key_path);
  const std::string folded_name = FoldCase(change.value_name);
  bool in_key = false;
  DropLines([&](const Line& line) {
    if (line.kind == LineKind::kKey || line.kind == LineKind::kBadKey) {
      in_key = IsHeaderOf(line, change.hive, folded_path);
    }
    return in_key && line.kind == LineKind::kValue && line.folded == folded_name;
  });
}

void RegistryDocument::DeleteKey(const RegistryChange& change) {
  const std::string folded_path = FoldCase(change.key_path);
  bool in_subtree = false;
  // Comments stay: they are the administrator's, not part of the key.
  DropLines([&](const Line& line) {
    // A malformed key line also clears the flag, so it and the lines after it stay, even in the
    // midst of the deleted subtree.
    if (line.kind == LineKind::kKey || line.kind == LineKind::kBadKey) {
      in_subtree = IsInSubtree(line, change.hive, folded_path);
    }
    return in_subtree && line.kind != LineKind::kComment;
  });
}

}  // namespace tessaly::platform
