#include "testapp/port_text.h"

#include <charconv>
#include <limits>

namespace tessaly::testapp {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

PortParse ParsePortText(std::string_view text) {
  std::string_view number = TrimBlanks(text);
  const std::string refusal =
      "The port \"" + std::string(text) + "\" is not a whole number from 0 to 65535.";
  // from_chars takes no "+"; after a "+" only digits may follow.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() < '0' || number.front() > '9') {
    return {std::nullopt, refusal};
  }

  // Read as a wide integer so that the range check sees the true value; a number too long
  // even for that fails inside from_chars.
  long long value = 0;
  const char* end = number.data() + number.size();
  auto [stop, failure] = std::from_chars(number.data(), end, value);
  if (failure != std::errc() || stop != end || value < 0 ||
      value > std::numeric_limits<std::uint16_t>::max()) {
    return {std::nullopt, refusal};
  }
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(value)), {}};
}

}  // namespace tessaly::testapp
