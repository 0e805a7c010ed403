#pragma once

// A document gathered in pieces of about kPieceBytes, in the pieces it is sent in. A big
// document is never joined: growing one text by doubling would copy it again and again and,
// at each step, hold the old and the new block at once (up to twice the document, at the time
// the driver may still hold its own rows), and even one join at the end copies all of it into
// fresh memory only for it to be sent.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::sql {

class PiecedText {
 public:
  static constexpr std::size_t kPieceBytes = 4 * 1024 * 1024;

  PiecedText() = default;
  // A text of one piece: `text` itself, not copied.
  explicit PiecedText(std::string text) : tail_(std::move(text)) {}
  explicit PiecedText(std::string_view text) : tail_(text) {}
  explicit PiecedText(const char* text) : tail_(text) {}

  // The piece to append the next part (a row, say) to. A full piece is set aside first; the
  // first piece grows as a text does, so that a small document takes little, and each later
  // one is taken at once, with room for the part that crosses kPieceBytes.
  std::string& Tail();
  void Append(std::string_view part) { Tail().append(part); }

  // The bytes appended so far.
  std::size_t size() const { return set_aside_bytes_ + tail_.size(); }

  // Keeps the first `size` bytes (at most size()) and drops the rest.
  void Truncate(std::size_t size);

  // The pieces in order, none empty (none at all for an empty text); leaves this empty.
  std::vector<std::string> TakePieces();

  // The whole text in one string, grown once to its size from the first piece; each later
  // piece is freed as soon as it is copied. For small documents and for callers that need one
  // text; leaves this empty.
  std::string Join();

 private:
  std::vector<std::string> pieces_;  // full pieces, in order
  std::size_t set_aside_bytes_ = 0;  // of pieces_
  std::string tail_;
};

}  // namespace tessaly::sql
