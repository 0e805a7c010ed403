#pragma once

// JSON text of the event log file: string literals both ways, and the entry lines that the
// JSON-lines sink writes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/eventlog/event_sink.h"

namespace tessaly::platform {

// Appends `text` as a JSON string literal. UTF-8 passes through as it is; a byte that is not
// part of well-formed UTF-8 becomes U+FFFD, because a JSON text must be valid Unicode.
void AppendJsonString(std::string& out, std::string_view text);

// Appends code point `code` as UTF-8; a surrogate or a number beyond U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t code);

// The JSON string literal that starts at *position in `text`, decoded to UTF-8 (a lone
// surrogate escape becomes U+FFFD), with *position moved behind it; nullopt (position
// unchanged) when no well-formed literal starts there.
std::optional<std::string> ReadJsonString(std::string_view text, std::size_t* position);

// One entry of the JSON-lines sink.
struct JsonEventLine {
  std::string source;
  EventType type = EventType::kInformation;
  std::string text;
};

// The entry on one line as NewJsonFileEventSink writes it (an object of string members and
// the whole numbers of its fields; the "type" and "text" strings are required, others are
// ignored); nullopt for any other line.
std::optional<JsonEventLine> ReadJsonEventLine(std::string_view line);

}  // namespace tessaly::platform
