/*
 * Replays texts as sequences of received blocks and checks after which block EndMarkerArrived
 * first reports the text complete.
 */
#include "protocol/end_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::protocol {
namespace {

// Feeds `blocks` one by one and returns the number of blocks after which the text was
// complete (0: never).
std::size_t CompleteAfter(const std::vector<std::string>& blocks) {
  std::string text;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Taken before the append, because EndMarkerArrived needs the length already tested. With
    // blocks of 9, 7 and 1 bytes the third call passes 16 and, the marker being 9 bytes long,
    // searches from 16 - 8 = 8, exactly where the marker begins.
    const std::size_t searched = text.size();
    text += blocks[i];
    if (EndMarkerArrived(text, "</result>", searched)) return i + 1;
  }
  return 0;
}

TEST(EndMarkerTest, CompletesAtTheBlockThatBringsTheFirstMarkerAfterTheStart) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::size_t complete_after;
  };
  // Where the first byte's marker is split, the first block is too short to hold it and the second
  // makes the text start with it, so neither completes.
  const Case cases[] = {
      {"marker in one block", {"<result>a</result>"}, 1},
      {"marker split across blocks", {"<result>a</res", "ult>"}, 2},
      {"marker split one byte from each end", {"<result><", "/result", ">"}, 3},
      {"marker behind many blocks", {"<r>", std::string(5000, 'x'), "</result>tail"}, 3},
      {"no marker", {"<xml>pass", "-through</xml>"}, 0},
      {"marker at the first byte", {"</result>"}, 0},
      {"marker at the first byte, another later", {"</result>", "more", "</result>"}, 0},
      {"first byte's marker split across blocks", {"</res", "ult>more</result>"}, 0},
      {"marker one byte after the start", {" </result>"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteAfter(c.blocks), c.complete_after) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::protocol
