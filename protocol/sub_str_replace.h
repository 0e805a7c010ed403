#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessaly::protocol {

// Receives the fixed text of a failure report of SubStrReplace. The server passes a function
// that logs it as a warning; the client component passes its own event reporter. Must not
// throw.
using ReplaceFailureReporter = std::function<void(std::string_view message)>;

// The report given when a replacement fails part-way (in practice: memory ran out).
inline constexpr std::string_view kSubStrReplaceFailure = "SubStrReplace reports an exception.";

// `text` with every occurrence of `find` replaced by `replacement`, scanning left to right
// and going on behind each inserted replacement, so a replacement is never searched again
// ("&" by "&amp;" terminates; "aaa" with "aa" by "b" gives "ba"). Runs in time linear in the
// length of `text` (one pass, no rebuilding per occurrence).
//
// An empty `find` has no occurrences: the text comes back unchanged.
// Never throws. When the work fails part-way, `report` (if not null) receives
// kSubStrReplaceFailure and the result is the text as far as it had been replaced, followed
// by the rest unreplaced where that can still be appended.
std::string SubStrReplace(std::string_view text, std::string_view find,
                          std::string_view replacement,
                          const ReplaceFailureReporter& report = nullptr) noexcept;

}  // namespace tessaly::protocol
