#include "platform/automation/bstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// ASCII, the bulk of most texts, are found, and copied as they are found, 16 bytes at a time.

// Whether the 16 bytes at `data` are all below 0x80 as bytes (Unit char) or as 16-bit units.
template <typename Unit>
bool AllAscii16Bytes(const Unit* data) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  if constexpr (sizeof(Unit) == 1) {
    return _mm_movemask_epi8(block) == 0;
  } else {
    const __m128i high_bits = _mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high_bits, _mm_setzero_si128())) == 0xFFFF;
  }
#else
  constexpr std::uint64_t kNonAscii =
      sizeof(Unit) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  std::uint64_t words[2];
  std::memcpy(words, data, sizeof words);
  return ((words[0] | words[1]) & kNonAscii) == 0;
#endif
}

template <typename Unit>
bool IsAscii(Unit unit) {
  return static_cast<std::make_unsigned_t<Unit>>(unit) < 0x80;
}

// The end of the run of ASCII units (below 0x80) that starts at `from`.
template <typename Unit>
std::size_t AsciiRunEnd(std::basic_string_view<Unit> text, std::size_t from) {
  constexpr std::size_t kPerBlock = 16 / sizeof(Unit);
  std::size_t end = from;
  while (end + kPerBlock <= text.size() && AllAscii16Bytes(text.data() + end)) end += kPerBlock;
  while (end < text.size() && IsAscii(text[end])) ++end;
  return end;
}

// Copies the run of ASCII bytes that starts at utf8[from] to as many units at `out`;
// returns the run's end.
std::size_t WidenAsciiRun(std::string_view utf8, std::size_t from, char16_t* out) {
  const char* in = utf8.data();
  std::size_t i = from;
  for (; i + 16 <= utf8.size() && AllAscii16Bytes(in + i); i += 16, out += 16) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
#else
    for (std::size_t k = 0; k < 16; ++k) out[k] = static_cast<unsigned char>(in[i + k]);
#endif
  }
  for (; i < utf8.size() && IsAscii(in[i]); ++i) *out++ = static_cast<unsigned char>(in[i]);
  return i;
}

// Copies the run of units below 0x80 that starts at utf16[from] to as many bytes at `out`,
// which may be the run itself (each block is read before it is written); returns the run's
// end.
std::size_t NarrowAsciiRun(std::u16string_view utf16, std::size_t from, char* out) {
  const char16_t* in = utf16.data();
  std::size_t i = from;
  for (; i + 16 <= utf16.size() && AllAscii16Bytes(in + i) && AllAscii16Bytes(in + i + 8);
       i += 16, out += 16) {
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
#else
    char block[16];
    for (std::size_t k = 0; k < 16; ++k) block[k] = static_cast<char>(in[i + k]);
    std::memcpy(out, block, sizeof block);
#endif
  }
  for (; i < utf16.size() && IsAscii(in[i]); ++i) *out++ = static_cast<char>(in[i]);
  return i;
}

// Walks `utf8` as Utf16FromUtf8 converts it: `ascii_run(pos)` takes the run of ASCII bytes
// that starts at pos, if any, and returns its end; `scalar(cp)` takes each other character
// (U+FFFD for each byte that starts no well-formed sequence).
template <typename AsciiRun, typename Scalar>
void WalkUtf8(std::string_view utf8, AsciiRun ascii_run, Scalar scalar) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = ascii_run(pos);
    if (run > pos) {
      pos = run;
      continue;
    }
    char32_t cp;
    const std::size_t length = DecodeUtf8(utf8, pos, &cp);
    scalar(length == 0 ? kReplacement : cp);
    pos += length == 0 ? 1 : length;
  }
}

// Walks `utf16` as Utf8FromUtf16 converts it: `ascii_run(pos)` takes the run of units below
// 0x80 that starts at pos, if any, and returns its end; `scalar(cp)` takes each other
// character (U+FFFD for an unpaired surrogate) and may return false to end the walk there.
template <typename AsciiRun, typename Scalar>
void WalkUtf16(std::u16string_view utf16, AsciiRun ascii_run, Scalar scalar) {
  std::size_t i = 0;
  while (i < utf16.size()) {
    const std::size_t run = ascii_run(i);
    if (run > i) {
      i = run;
      continue;
    }
    const char16_t unit = utf16[i++];
    char32_t cp;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < utf16.size() && utf16[i] >= 0xDC00 &&
        utf16[i] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i++]} - 0xDC00);
    } else {
      cp = unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : char32_t{unit};
    }
    if constexpr (std::is_same_v<decltype(scalar(cp)), bool>) {
      if (!scalar(cp)) return;
    } else {
      scalar(cp);
    }
  }
}

}  // namespace

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  WalkUtf8(
      utf8,
      [&](std::size_t pos) {
        const std::size_t end = AsciiRunEnd(utf8, pos);
        units += end - pos;
        return end;
      },
      [&](char32_t cp) { units += cp < 0x10000 ? 1 : 2; });
  return units;
}

bool IsAsciiText(std::string_view text) { return AsciiRunEnd(text, 0) == text.size(); }

namespace {

// Writes the UTF-16 of `utf8` at `out`, which has room for Utf16Length(utf8) units (at most
// utf8.size()); returns the end of what it wrote.
char16_t* WriteUtf16(std::string_view utf8, char16_t* out) {
  WalkUtf8(
      utf8,
      [&](std::size_t pos) {
        const std::size_t end = WidenAsciiRun(utf8, pos, out);
        out += end - pos;
        return end;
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
  return out;
}

constexpr std::size_t Utf8Bytes(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

std::size_t Utf8Length(std::u16string_view utf16) {
  std::size_t bytes = 0;
  WalkUtf16(
      utf16,
      [&](std::size_t pos) {
        const std::size_t end = AsciiRunEnd(utf16, pos);
        bytes += end - pos;
        return end;
      },
      [&](char32_t cp) { bytes += Utf8Bytes(cp); });
  return bytes;
}

// How far WriteUtf8 came.
struct Utf8Written {
  std::size_t units = 0;  // of the UTF-16 converted: all of them, unless it stopped
  std::size_t bytes = 0;  // of UTF-8 written
};

// Writes the UTF-8 of `utf16` at `out`, which has room for its Utf8Length(utf16) bytes.
// With `over_utf16`, `out` is the UTF-16 itself: each unit is read before its place is
// written, and the writing stops before the first character whose bytes would reach units
// not yet read. (UTF-8 is never longer than UTF-16 except for U+0800 to U+FFFF, one byte
// longer, which must not outrun what shorter characters before them saved.)
Utf8Written WriteUtf8(std::u16string_view utf16, char* out, bool over_utf16) {
  Utf8Written written;
  char* const start = out;
  WalkUtf16(
      utf16,
      [&](std::size_t pos) {
        const std::size_t end = NarrowAsciiRun(utf16, pos, out);
        out += end - pos;
        written.units += end - pos;
        return end;
      },
      [&](char32_t cp) {
        const std::size_t units = cp < 0x10000 ? 1 : 2;
        const std::size_t bytes = Utf8Bytes(cp);
        if (over_utf16 && static_cast<std::size_t>(out - start) + bytes >
                              (written.units + units) * sizeof(char16_t)) {
          return false;
        }
        if (bytes == 2) {
          *out++ = static_cast<char>(0xC0 | (cp >> 6));
        } else if (bytes == 3) {
          *out++ = static_cast<char>(0xE0 | (cp >> 12));
          *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
          *out++ = static_cast<char>(0xF0 | (cp >> 18));
          *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        written.units += units;
        return true;
      });
  written.bytes = static_cast<std::size_t>(out - start);
  return written;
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
// The most characters a BSTR holds: its byte length, prefix and terminator fit 32 bits.
constexpr std::size_t kMaxBstrLength =
    (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - sizeof(OLECHAR)) / sizeof(OLECHAR);

// The bytes of a BSTR's block for `length` characters: prefix, characters, terminator.
constexpr std::size_t BstrBlockBytes(std::size_t length) {
  return kPrefixBytes + (length + 1) * sizeof(OLECHAR);
}

// Ends the BSTR of `length` characters in `block`: its prefix and terminator.
BSTR SealBstr(char* block, std::size_t length) {
  const std::uint32_t byte_length = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
  std::memcpy(block, &byte_length, kPrefixBytes);
  BSTR bstr = reinterpret_cast<BSTR>(block + kPrefixBytes);
  bstr[length] = 0;
  return bstr;
}

BSTR AllocateBstr(std::size_t length) {
  if (length > kMaxBstrLength) return nullptr;
  const std::size_t block_bytes = BstrBlockBytes(length);
  char* block = static_cast<char*>(std::malloc(block_bytes));
  if (block == nullptr) return nullptr;
  AdviseHugePages(block, block_bytes);
  return SealBstr(block, length);
}

// Where the text `utf8`, which is followed by more text not yet known, can be cut without
// splitting a character: before a lead byte near its end whose sequence has not arrived
// whole (only continuation bytes follow it). Every lead byte is a place where the
// conversion starts a character, so the text before the cut converts as it would joined.
std::size_t CompleteCharactersEnd(std::string_view utf8) {
  for (std::size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
    const auto byte = static_cast<unsigned char>(utf8[utf8.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t needed = byte >= 0xC2 && byte <= 0xDF   ? 2
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                              : 0;
    return needed > back ? utf8.size() - back : utf8.size();
  }
  return utf8.size();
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
  WriteUtf8(utf16, out.data(), false);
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

Utf8OverBstr::Utf8OverBstr(BSTR bstr) : bstr_(Bstr::Attach(bstr)) {
  const std::u16string_view utf16 = bstr_.view();
  char* const over = reinterpret_cast<char*>(bstr);
  const Utf8Written written = WriteUtf8(utf16, over, true);
  if (written.units == utf16.size()) {
    text_ = std::string_view(over, written.bytes);
    return;
  }
  // The next character would have reached units not yet read: the text goes on in a block
  // of its own, behind what was written.
  const std::u16string_view rest = utf16.substr(written.units);
  own_ = TextToWrite<std::string>(written.bytes + Utf8Length(rest));
  std::memcpy(own_.data(), over, written.bytes);
  WriteUtf8(rest, own_.data() + written.bytes, false);
  text_ = own_;
}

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

BstrBuilder::~BstrBuilder() { std::free(block_); }

void BstrBuilder::Clear() {
  length_ = 0;
  held_size_ = 0;
}

void BstrBuilder::MakeRoom(std::size_t more) {
  if (block_ != nullptr && room_ - length_ >= more) return;
  const std::size_t needed = length_ + more;
  if (needed > kMaxBstrLength) throw std::bad_alloc();
  const std::size_t room = std::min(std::max(2 * room_, needed), kMaxBstrLength);
  // A large block grows by remapping its pages: what was written is neither copied nor
  // touched again. No huge pages: the block moves as it grows, and a huge page, where the
  // system has to make one, costs more than the small ones it replaces (measured).
  char* block = static_cast<char*>(std::realloc(block_, BstrBlockBytes(room)));
  if (block == nullptr) throw std::bad_alloc();
  block_ = block;
  room_ = room;
}

void BstrBuilder::Write(std::string_view utf8) {
  char16_t* const start = reinterpret_cast<char16_t*>(block_ + kPrefixBytes) + length_;
  length_ += static_cast<std::size_t>(WriteUtf16(utf8, start) - start);
}

void BstrBuilder::WriteReplacements(std::size_t count) {
  std::fill_n(reinterpret_cast<char16_t*>(block_ + kPrefixBytes) + length_, count,
              static_cast<char16_t>(kReplacement));
  length_ += count;
}

void BstrBuilder::Append(std::string_view utf8) {
  if (utf8.empty()) return;
  // Each byte gives at most one unit, and a held-back character as many as it has bytes.
  MakeRoom(utf8.size() + sizeof held_);
  if (held_size_ > 0) {
    // The character held back from the last piece, completed from this one.
    const auto lead = static_cast<unsigned char>(held_[0]);
    const std::size_t needed = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    const std::size_t more = std::min(needed - held_size_, utf8.size());
    const bool continued = std::all_of(utf8.begin(), utf8.begin() + more, [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    });
    std::memcpy(held_ + held_size_, utf8.data(), more);
    if (continued && held_size_ + more < needed) {
      held_size_ += more;
      return;
    }
    const std::string_view character(held_, needed);
    char32_t cp;
    if (continued && DecodeUtf8(character, 0, &cp) == needed) {
      Write(character);
      utf8.remove_prefix(more);
    } else {
      // No character: each held byte is a bad byte of its own, and the piece starts afresh.
      WriteReplacements(held_size_);
    }
    held_size_ = 0;
  }
  const std::size_t complete = CompleteCharactersEnd(utf8);
  Write(utf8.substr(0, complete));
  held_size_ = utf8.size() - complete;
  std::memcpy(held_, utf8.data() + complete, held_size_);
}

BSTR BstrBuilder::Finish() {
  // A character whose end never came: one replacement character per byte, as when joined.
  MakeRoom(held_size_);
  WriteReplacements(held_size_);
  held_size_ = 0;
  BSTR bstr = SealBstr(block_, length_);
  block_ = nullptr;
  length_ = room_ = 0;
  return bstr;
}

}  // namespace tessaly::automation
