#pragma once

// A document's bulk (its rows) gathered in pieces of about kPieceBytes and joined once at its
// exact final size. Growing one text by doubling instead would copy it again and again and,
// at each step, hold the old and the new block at once: up to twice the document, at the
// time the driver may still hold its own rows.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::sql {

class PiecedText {
 public:
  static constexpr std::size_t kPieceBytes = 4 * 1024 * 1024;

  // The piece to append the next part (a row, say) to. A full piece is set aside first; the
  // first piece grows as a text does, so that a small document takes little, and each later
  // one is taken at once, with room for the part that crosses kPieceBytes.
  std::string& Tail();

  // The bytes appended so far.
  std::size_t size() const { return set_aside_bytes_ + tail_.size(); }

  // Appends everything, then `suffix`, to `out`, which is grown once to its final size; each
  // piece is freed as soon as it is copied, so the bytes are held about once. Leaves this
  // empty.
  void MoveTo(std::string& out, std::string_view suffix);

 private:
  std::vector<std::string> pieces_;  // full pieces, in order
  std::size_t set_aside_bytes_ = 0;  // of pieces_
  std::string tail_;
};

}  // namespace tessaly::sql
