/*
 * Tests whether a growing text holds its end marker.
 */
#include "common/framing/end_marker.h"

namespace tessaly {

bool EndMarkerArrived(std::string_view text, std::string_view marker, std::size_t searched) {
  if (marker.empty() || text.starts_with(marker)) return false;
  // With a 9-byte marker and searched at 100, the search resumes at 92.
  const std::size_t from = searched >= marker.size() ? searched - (marker.size() - 1) : 0;
  return text.find(marker, from) != std::string_view::npos;
}

}  // namespace tessaly
