#include "server/sql/document/pieced_text.h"

#include <utility>

namespace tessaly::sql {

std::string& PiecedText::Tail() {
  if (tail_.size() >= kPieceBytes) {
    set_aside_bytes_ += tail_.size();
    pieces_.push_back(std::move(tail_));
    tail_ = std::string();
    tail_.reserve(kPieceBytes + kPieceBytes / 4);
  }
  return tail_;
}

void PiecedText::MoveTo(std::string& out, std::string_view suffix) {
  out.reserve(out.size() + size() + suffix.size());
  for (std::string& piece : pieces_) {
    out.append(piece);
    std::string().swap(piece);
  }
  pieces_.clear();
  set_aside_bytes_ = 0;
  out.append(tail_);
  std::string().swap(tail_);
  out.append(suffix);
}

}  // namespace tessaly::sql
