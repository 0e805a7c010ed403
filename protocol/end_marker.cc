#include "protocol/end_marker.h"

#include <string.h>

namespace tessaly::protocol {

bool EndMarkerArrived(std::string_view text, std::string_view marker, std::size_t searched) {
  if (marker.empty() || text.starts_with(marker)) return false;
  const std::size_t from = searched >= marker.size() ? searched - (marker.size() - 1) : 0;
  // memmem skips ahead by the marker's length where it can: find() would stop at every
  // occurrence of the marker's first byte, which in a document is every tag.
  return from < text.size() &&
         memmem(text.data() + from, text.size() - from, marker.data(), marker.size()) != nullptr;
}

}  // namespace tessaly::protocol
