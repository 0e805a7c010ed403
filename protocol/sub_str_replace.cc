#include "protocol/sub_str_replace.h"

namespace tessaly::protocol {

std::string SubStrReplace(std::string_view text, std::string_view find,
                          std::string_view replacement,
                          const ReplaceFailureReporter& report) noexcept {
  std::string out;
  size_t copied = 0;  // text[0, copied) is in `out`, replaced.
  try {
    size_t hit = find.empty() ? std::string_view::npos : text.find(find);
    if (hit == std::string_view::npos) return std::string(text);
    // Replacements usually grow or shrink the text by little; one reservation covers most
    // texts and appends grow geometrically otherwise.
    out.reserve(text.size() + replacement.size());
    while (hit != std::string_view::npos) {
      out.append(text.substr(copied, hit - copied));
      copied = hit;
      out.append(replacement);
      copied = hit + find.size();
      hit = text.find(find, copied);
    }
    out.append(text.substr(copied));
    return out;
  } catch (...) {
    if (report) report(kSubStrReplaceFailure);
    try {
      out.append(text.substr(copied));
    } catch (...) {
      // Memory is exhausted: the part replaced so far is all there is to give.
    }
    return out;
  }
}

}  // namespace tessaly::protocol
