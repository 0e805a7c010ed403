#pragma once

#include <cstddef>
#include <string_view>

namespace tessaly {

// Whether a text read block by block is complete: its first occurrence of `marker` stands
// after its first byte. A text that begins with the marker never completes, whatever
// follows. `searched` is the length the text had at the previous test (0 at the first), so
// only the bytes added since, and the end of the old ones that a marker may straddle, are
// searched: testing after every block stays linear in the length of the text.
// Used by the server for "</request>" and by the client component for "</result>".
bool EndMarkerArrived(std::string_view text, std::string_view marker, std::size_t searched);

}  // namespace tessaly
