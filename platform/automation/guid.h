// 128-bit identifiers of classes and interfaces, laid out as in COM, with their registry text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::automation {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The braced text form with upper-case hexadecimal digits, as the registry keeps it.
std::string GuidToString(const GUID& guid);

// Parses the braced text form; hexadecimal digits of either case. Returns false (and leaves
// *out alone) for anything else, including the form without braces.
bool GuidFromString(std::string_view text, GUID* out);

}  // namespace tessaly::automation
