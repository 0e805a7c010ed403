#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::testapp {

// The port the window sends: the text of the port box as a whole number from 0 to 65535,
// carried in the component's 16-bit signed Port as the same 16 bits (65535 is sent as -1).
// Blanks around the number and one leading "+" are accepted; anything else (a minus sign,
// fractions, letters, an empty box, a number out of that range) is refused with a sentence
// that says why.
struct PortParse {
  std::optional<std::int16_t> port;
  std::string error;  // set when port is empty
};

PortParse ParsePortText(std::string_view text);

}  // namespace tessaly::testapp
