#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::testapp {

// The port the window sends: the text of the port box as a whole number from -32768 to
// 32767 (the component's Port is a 16-bit signed integer). Blanks around the number and one
// leading sign are accepted; anything else (fractions, letters, an empty box, a number out of
// that range) is refused with a sentence that says why.
struct PortParse {
  std::optional<std::int16_t> port;
  std::string error;  // set when port is empty
};

PortParse ParsePortText(std::string_view text);

}  // namespace tessaly::testapp
