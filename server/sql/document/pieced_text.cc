/*
 * Keeps a text as full pieces plus a growing tail and hands it over in pieces or joined. Appending
 * and truncating both move whole strings between the two, and set_aside_bytes_ must match the
 * sizes in pieces_ at each step.
 */
#include "server/sql/document/pieced_text.h"

#include <utility>

namespace tessaly::sql {

std::string& PiecedText::Tail() {
  if (tail_.size() >= kPieceBytes) {
    // Counted before the move, since tail_ has no dependable size after it.
    set_aside_bytes_ += tail_.size();
    pieces_.push_back(std::move(tail_));
    tail_ = std::string();
    tail_.reserve(kPieceBytes + kPieceBytes / 4);
  }
  return tail_;
}

void PiecedText::Truncate(std::size_t size) {
  while (size < set_aside_bytes_) {
    // The cut falls in a set-aside piece: the pieces behind it go, and it becomes the tail.
    tail_ = std::move(pieces_.back());
    pieces_.pop_back();
    set_aside_bytes_ -= tail_.size();
  }
  // Only ever shrinks: resize to a larger size would pad the text with zero bytes.
  if (size - set_aside_bytes_ < tail_.size()) tail_.resize(size - set_aside_bytes_);
}

std::vector<std::string> PiecedText::TakePieces() {
  std::vector<std::string> pieces = std::move(pieces_);
  if (!tail_.empty()) pieces.push_back(std::move(tail_));
  *this = PiecedText();
  return pieces;
}

std::string PiecedText::Join() {
  std::vector<std::string> pieces = TakePieces();
  if (pieces.empty()) return {};
  std::string text = std::move(pieces.front());
  std::size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size();
  text.reserve(size);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    text.append(pieces[i]);
    std::string().swap(pieces[i]);
  }
  return text;
}

}  // namespace tessaly::sql
