// Automation strings: length-prefixed UTF-16. A BSTR points at the first character; the 4 bytes
// before it hold the length in bytes (not counting the terminator) and a zero character follows
// the last one, so a BSTR may hold embedded zeros and still be read as a C string. A null BSTR is
// the empty string everywhere. Also the UTF-8 <-> UTF-16 conversions used wherever text crosses
// between the two encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::automation {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A new BSTR holding the zero-terminated `text` (null gives null). Null when out of memory.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `length` characters copied from `text`, or left zero-filled when `text` is null.
// Null when out of memory or when the length does not fit the 32-bit byte prefix.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
// Frees a BSTR from the functions above; null is fine.
void SysFreeString(BSTR bstr);
// Length in characters (0 for null).
std::uint32_t SysStringLen(const OLECHAR* bstr);
// Length in bytes (0 for null).
std::uint32_t SysStringByteLen(const OLECHAR* bstr);

// Conversions. Invalid UTF-8 becomes one U+FFFD per bad byte; an unpaired surrogate becomes
// U+FFFD. Everything else round-trips exactly, embedded zeros included.
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view utf16);
// The number of UTF-16 units Utf16FromUtf8(utf8) gives, counted without converting.
std::size_t Utf16Length(std::string_view utf8);
// Whether every byte of `text` is below 0x80: as UTF-8 its UTF-16 is then the same units.
bool IsAsciiText(std::string_view text);
// The whole BSTR (by its length prefix, not up to a zero) as UTF-8; null gives "".
std::string Utf8FromBstr(const OLECHAR* bstr);
// A new BSTR from UTF-8 text; null only when out of memory.
BSTR BstrFromUtf8(std::string_view utf8);
BSTR BstrFromUtf16(std::u16string_view utf16);
// The whole BSTR as a view (empty for null).
std::u16string_view BstrView(const OLECHAR* bstr);

// Builds a BSTR from UTF-8 text that arrives in pieces, each converted as it comes: the
// result is the BstrFromUtf8 of all the pieces joined, wherever they were cut (a character
// cut in two is held back until its end arrives). The characters grow in one block whose
// room at least doubles each time, so that each is written once and never copied.
class BstrBuilder {
 public:
  BstrBuilder() = default;
  ~BstrBuilder();
  BstrBuilder(const BstrBuilder&) = delete;
  BstrBuilder& operator=(const BstrBuilder&) = delete;

  // Throws std::bad_alloc when memory runs out or the text outgrows a BSTR.
  void Append(std::string_view utf8);
  // Forgets what was appended (the block stays for the next text).
  void Clear();
  // The BSTR of what was appended (an empty one, not null, when nothing was), given to the
  // caller; the builder starts anew. Throws std::bad_alloc.
  BSTR Finish();

 private:
  void MakeRoom(std::size_t more);
  void Write(std::string_view utf8);
  void WriteReplacements(std::size_t count);

  char* block_ = nullptr;   // the BSTR's prefix, characters and room, from malloc
  std::size_t length_ = 0;  // characters written
  std::size_t room_ = 0;    // characters the block holds besides the terminator
  char held_[4];            // the start of a character whose end has not arrived
  std::size_t held_size_ = 0;
};

// Owns one BSTR and frees it when destroyed. Move-only.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : bstr_(BstrFromUtf16(text)) {}
  static Bstr FromUtf8(std::string_view utf8);
  // Takes over a BSTR that the caller owned.
  static Bstr Attach(BSTR bstr);
  Bstr(Bstr&& other) noexcept : bstr_(other.Detach()) {}
  Bstr& operator=(Bstr&& other) noexcept;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(bstr_); }

  BSTR get() const { return bstr_; }
  // Frees the held string and returns the slot, for functions that hand out a new BSTR.
  BSTR* Receive();
  // Gives up ownership to the caller.
  BSTR Detach();
  std::uint32_t length() const { return SysStringLen(bstr_); }
  std::u16string_view view() const { return BstrView(bstr_); }
  std::string Utf8() const { return Utf8FromBstr(bstr_); }

 private:
  BSTR bstr_ = nullptr;
};

// The UTF-8 of a BSTR that is given up for it, written over the BSTR's own characters
// where it fits there (it does unless characters from U+0800 to U+FFFF, one byte longer in
// UTF-8, come before enough others that are shorter), so that a big text needs no second
// block; otherwise in a text of its own. Frees the BSTR when destroyed.
class Utf8OverBstr {
 public:
  // Takes over `bstr` (null is the empty text). Throws std::bad_alloc.
  explicit Utf8OverBstr(BSTR bstr);
  Utf8OverBstr(const Utf8OverBstr&) = delete;
  Utf8OverBstr& operator=(const Utf8OverBstr&) = delete;

  std::string_view view() const { return text_; }

 private:
  Bstr bstr_;
  std::string own_;  // the text when it does not fit in place
  std::string_view text_;
};

}  // namespace tessaly::automation
