#pragma once

#include <cstdint>
#include <string_view>

namespace tessaly::client {

// The event source of every entry the client component reports.
inline constexpr std::string_view kClientEventSource = "Rowlink";

// A text longer than this many bytes is not reported at all (it is never shortened).
inline constexpr std::size_t kMaxClientEventTextBytes = 2040;

// Reports `text` (UTF-8, written unchanged) to the process-wide event sink under the source
// "Rowlink", as a warning for level 2, an error for level 3 and information for any other
// level. Nothing is reported when `level` is lower than `debug_level` (signed comparison:
// 1 reports everything, 4 or more silences the component) or when the text is longer than
// kMaxClientEventTextBytes. Never fails towards the caller; an unreachable sink loses the
// entry. Thread-safe.
void LogClientEvent(std::int16_t debug_level, std::string_view text, std::int16_t level) noexcept;

}  // namespace tessaly::client
