#include "platform/automation/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/automation/huge_pages.h"

namespace tessaly::automation {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(const OLECHAR* bstr) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(const_cast<OLECHAR*>(bstr)) -
                                          kPrefixBytes);
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at text[pos]: its code point and length, or length 0
// when the bytes there are not a complete, shortest-form encoding of a scalar value.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

// Both conversions run in two passes over the whole text: the first counts the units of the
// result, so that it is allocated once at its final size, the second writes them. Runs of
// ASCII, the bulk of most texts, are found a machine word at a time.

// The end of the run of ASCII units (below 0x80) that starts at `from`.
template <typename Unit>
std::size_t AsciiRunEnd(std::basic_string_view<Unit> text, std::size_t from) {
  constexpr std::size_t kPerWord = sizeof(std::uint64_t) / sizeof(Unit);
  // The bits of a word's units that only a non-ASCII unit sets.
  constexpr std::uint64_t kNonAscii =
      sizeof(Unit) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  std::size_t end = from;
  for (std::uint64_t word; end + kPerWord <= text.size(); end += kPerWord) {
    std::memcpy(&word, text.data() + end, sizeof word);
    if ((word & kNonAscii) != 0) break;
  }
  while (end < text.size() && static_cast<std::make_unsigned_t<Unit>>(text[end]) < 0x80) ++end;
  return end;
}

// Walks `utf8` as Utf16FromUtf8 converts it: `ascii(pos, count)` for a run of ASCII bytes,
// `scalar(cp)` for each other character (U+FFFD for each byte that starts no well-formed
// sequence).
template <typename Ascii, typename Scalar>
void WalkUtf8(std::string_view utf8, Ascii ascii, Scalar scalar) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = AsciiRunEnd(utf8, pos);
    if (run > pos) {
      ascii(pos, run - pos);
      pos = run;
      continue;
    }
    char32_t cp;
    const std::size_t length = DecodeUtf8(utf8, pos, &cp);
    scalar(length == 0 ? kReplacement : cp);
    pos += length == 0 ? 1 : length;
  }
}

// Walks `utf16` as Utf8FromUtf16 converts it: `ascii(pos, count)` for a run of units below
// 0x80, `scalar(cp)` for each other character (U+FFFD for an unpaired surrogate).
template <typename Ascii, typename Scalar>
void WalkUtf16(std::u16string_view utf16, Ascii ascii, Scalar scalar) {
  std::size_t i = 0;
  while (i < utf16.size()) {
    const std::size_t run = AsciiRunEnd(utf16, i);
    if (run > i) {
      ascii(i, run - i);
      i = run;
      continue;
    }
    const char16_t unit = utf16[i++];
    if (unit >= 0xD800 && unit <= 0xDBFF && i < utf16.size() && utf16[i] >= 0xDC00 &&
        utf16[i] <= 0xDFFF) {
      scalar(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i++]} - 0xDC00));
    } else {
      scalar(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : char32_t{unit});
    }
  }
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  WalkUtf8(
      utf8, [&](std::size_t, std::size_t count) { units += count; },
      [&](char32_t cp) { units += cp < 0x10000 ? 1 : 2; });
  return units;
}

// Writes the UTF-16 of `utf8` at `out`, which has room for Utf16Length(utf8) units.
void WriteUtf16(std::string_view utf8, char16_t* out) {
  WalkUtf8(
      utf8,
      [&](std::size_t pos, std::size_t count) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data() + pos);
        for (std::size_t i = 0; i < count; ++i) out[i] = bytes[i];
        out += count;
      },
      [&](char32_t cp) {
        if (cp < 0x10000) {
          *out++ = static_cast<char16_t>(cp);
        } else {
          cp -= 0x10000;
          *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
          *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
      });
}

std::size_t Utf8Length(std::u16string_view utf16) {
  std::size_t bytes = 0;
  WalkUtf16(
      utf16, [&](std::size_t, std::size_t count) { bytes += count; },
      [&](char32_t cp) { bytes += cp < 0x800     ? 2
                                  : cp < 0x10000 ? 3
                                                 : 4; });
  return bytes;
}

// Writes the UTF-8 of `utf16` at `out`, which has room for Utf8Length(utf16) bytes.
void WriteUtf8(std::u16string_view utf16, char* out) {
  WalkUtf16(
      utf16,
      [&](std::size_t pos, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(utf16[pos + i]);
        out += count;
      },
      [&](char32_t cp) {
        if (cp < 0x800) {
          *out++ = static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
          *out++ = static_cast<char>(0xE0 | (cp >> 12));
          *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
          *out++ = static_cast<char>(0xF0 | (cp >> 18));
          *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      });
}

// A text of `length` units to be overwritten whole, advised to take huge pages when large.
template <typename Text>
Text TextToWrite(std::size_t length) {
  Text text;
  text.reserve(length);
  AdviseHugePages(text.data(), text.capacity() * sizeof(typename Text::value_type));
  text.resize(length);
  return text;
}

// A BSTR of `length` characters whose content the caller writes; null when out of memory or
// too long for the 32-bit byte prefix.
BSTR AllocateBstr(std::size_t length) {
  constexpr std::size_t kMaxLength =
      (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - sizeof(OLECHAR)) /
      sizeof(OLECHAR);
  if (length > kMaxLength) return nullptr;
  const std::size_t bytes = length * sizeof(OLECHAR);
  const std::size_t block_bytes = kPrefixBytes + bytes + sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(block_bytes));
  if (block == nullptr) return nullptr;
  AdviseHugePages(block, block_bytes);
  const std::uint32_t byte_length = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byte_length, kPrefixBytes);
  BSTR bstr = reinterpret_cast<BSTR>(block + kPrefixBytes);
  bstr[length] = 0;
  return bstr;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  BSTR bstr = AllocateBstr(length);
  if (bstr == nullptr) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  if (text != nullptr) {
    std::memcpy(bstr, text, bytes);
  } else {
    std::memset(bstr, 0, bytes);
  }
  return bstr;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text,
                           static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(PrefixOf(bstr));
}

std::uint32_t SysStringByteLen(const OLECHAR* bstr) {
  if (bstr == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, PrefixOf(bstr), kPrefixBytes);
  return bytes;
}

std::uint32_t SysStringLen(const OLECHAR* bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

std::u16string_view BstrView(const OLECHAR* bstr) {
  if (bstr == nullptr) return {};
  return std::u16string_view(bstr, SysStringLen(bstr));
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
  std::u16string out = TextToWrite<std::u16string>(Utf16Length(utf8));
  WriteUtf16(utf8, out.data());
  return out;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
  std::string out = TextToWrite<std::string>(Utf8Length(utf16));
  WriteUtf8(utf16, out.data());
  return out;
}

std::string Utf8FromBstr(const OLECHAR* bstr) { return Utf8FromUtf16(BstrView(bstr)); }

BSTR BstrFromUtf16(std::u16string_view utf16) {
  if (utf16.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return SysAllocStringLen(utf16.empty() ? u"" : utf16.data(),
                           static_cast<std::uint32_t>(utf16.size()));
}

BSTR BstrFromUtf8(std::string_view utf8) {
  BSTR bstr = AllocateBstr(Utf16Length(utf8));
  if (bstr != nullptr) WriteUtf16(utf8, bstr);
  return bstr;
}

Bstr Bstr::FromUtf8(std::string_view utf8) { return Attach(BstrFromUtf8(utf8)); }

Bstr Bstr::Attach(BSTR bstr) {
  Bstr owner;
  owner.bstr_ = bstr;
  return owner;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(bstr_);
    bstr_ = other.Detach();
  }
  return *this;
}

BSTR* Bstr::Receive() {
  SysFreeString(bstr_);
  bstr_ = nullptr;
  return &bstr_;
}

BSTR Bstr::Detach() {
  BSTR bstr = bstr_;
  bstr_ = nullptr;
  return bstr;
}

}  // namespace tessaly::automation
