#include "platform/automation/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace tessaly::automation {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(const OLECHAR* bstr) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(const_cast<OLECHAR*>(bstr)) -
                                          kPrefixBytes);
}

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  constexpr std::uint32_t kMaxLength =
      (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - sizeof(OLECHAR)) /
      sizeof(OLECHAR);
  if (length > kMaxLength) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const std::uint32_t byte_length = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byte_length, kPrefixBytes);
  BSTR bstr = reinterpret_cast<BSTR>(block + kPrefixBytes);
  if (text != nullptr) {
    std::memcpy(bstr, text, bytes);
  } else {
    std::memset(bstr, 0, bytes);
  }
  bstr[length] = 0;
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
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    const std::size_t length = DecodeUtf8(utf8, pos, &cp);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++pos;
    } else {
      AppendUtf16(cp, &out);
      pos += length;
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

std::string Utf8FromBstr(const OLECHAR* bstr) { return Utf8FromUtf16(BstrView(bstr)); }

BSTR BstrFromUtf16(std::u16string_view utf16) {
  if (utf16.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return SysAllocStringLen(utf16.empty() ? u"" : utf16.data(),
                           static_cast<std::uint32_t>(utf16.size()));
}

BSTR BstrFromUtf8(std::string_view utf8) { return BstrFromUtf16(Utf16FromUtf8(utf8)); }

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
