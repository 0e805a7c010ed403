#include "server/sql/document/pieced_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::sql {
namespace {

constexpr std::size_t kPiece = PiecedText::kPieceBytes;

// Parts appended one after another, each of one letter, so that a misplaced or lost part shows.
PiecedText Appended(const std::vector<std::size_t>& part_sizes, std::string& model) {
  PiecedText text("head");
  model = "head";
  char letter = 'a';
  for (std::size_t size : part_sizes) {
    const std::string part(size, letter++);
    text.Append(part);
    model += part;
  }
  return text;
}

std::string Concatenated(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) {
    EXPECT_FALSE(piece.empty());
    all += piece;
  }
  return all;
}

// The text and its pieces agree with a plain text, after truncation anywhere: in the first
// piece, on a piece's end, inside a later piece, at the very end.
TEST(PiecedTextTest, PiecesAndTruncationAgreeWithOnePlainText) {
  const std::vector<std::size_t> parts = {10, kPiece, kPiece / 2, kPiece / 2 + 7, 3, kPiece + 1, 5};
  std::string model;
  const std::size_t whole = Appended(parts, model).size();
  ASSERT_EQ(whole, model.size());
  const std::size_t first_piece_end = 4 + 10 + kPiece;
  for (std::size_t keep : {std::size_t{0}, std::size_t{3}, first_piece_end, first_piece_end + 1,
                           first_piece_end + kPiece, whole - 1, whole}) {
    SCOPED_TRACE(keep);
    std::string expected;
    PiecedText text = Appended(parts, expected);
    text.Truncate(keep);
    expected.resize(keep);
    EXPECT_EQ(text.size(), keep);
    text.Append("tail");  // the text goes on from the cut
    expected += "tail";
    PiecedText copy = text;
    const std::vector<std::string> pieces = text.TakePieces();
    EXPECT_TRUE(Concatenated(pieces) == expected);
    EXPECT_EQ(text.size(), 0u);
    EXPECT_TRUE(copy.Join() == expected);
  }
  // Later pieces are taken whole, near kPieceBytes each.
  std::vector<std::string> pieces = Appended(parts, model).TakePieces();
  EXPECT_GE(pieces.size(), 3u);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i].size(), kPiece);
}

TEST(PiecedTextTest, EmptyTextHasNoPieces) {
  EXPECT_TRUE(PiecedText().TakePieces().empty());
  EXPECT_EQ(PiecedText().Join(), "");
  PiecedText text("abc");
  text.Truncate(0);
  EXPECT_TRUE(text.TakePieces().empty());
}

}  // namespace
}  // namespace tessaly::sql
