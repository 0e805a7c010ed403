#pragma once

#include <cstddef>
#include <string_view>

namespace tessaly::protocol {

// The text that completes a request when found at a position greater than 0.
inline constexpr std::string_view kRequestTerminator = "</request>";

// The client stops reading an answer once the first occurrence of this text has arrived,
// unless it stands at the very first byte: such an answer is read until the server closes
// or falls silent.
inline constexpr std::string_view kResultEndMarker = "</result>";

// Whether a text read block by block is complete: its first occurrence of `marker` stands
// after its first byte. A text that begins with the marker never completes, whatever
// follows. `searched` is the length the text had at the previous test (0 at the first), so
// only the bytes added since, and the end of the old ones that a marker may straddle, are
// searched: testing after every block stays linear in the length of the text.
// Used by the server for kRequestTerminator. The client, which hands an answer on as it
// arrives instead of holding it, applies the same rule to kResultEndMarker over its reads.
bool EndMarkerArrived(std::string_view text, std::string_view marker, std::size_t searched);

}  // namespace tessaly::protocol
