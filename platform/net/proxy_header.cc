/*
 * Reads the PROXY protocol header that a proxy puts before a connection's own data, and extracts
 * the client's IPv4 address from it. ReadProxyHeader takes the first eight bytes, picks the text
 * or binary version by them and hands them on with the stream and a shared deadline. On success
 * the stream stands at the first byte after the header, so no byte of the request is lost. A
 * failure gives a reason instead of a header, and the bytes read by then are gone from the stream.
 */
#include "platform/net/proxy_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessaly::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kVersion1Start = "PROXY ";
// The explicit length is needed because the fifth byte is a NUL, at which a plain literal would
// end.
constexpr std::string_view kVersion2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
// Version 1's longest header, its line end included.
constexpr std::size_t kVersion1MaxBytes = 107;
// Of the first bytes read, as many as tell the versions apart without reading past the
// shortest header ("PROXY UNKNOWN\r\n").
constexpr std::size_t kOpeningBytes = 8;

// Reads exactly `size` bytes into `buffer` by `deadline`; false when they did not come.
bool ReadExactly(ByteStream& stream, char* buffer, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    // Read takes whole seconds, so the rest is rounded up: 1.2 s left becomes 2, and a read may
    // overrun the deadline by less than a second. Once it has passed, a limit of 0 still takes
    // bytes that have arrived.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    const StreamRead read = stream.Read(buffer, size, left > 0 ? static_cast<int>(left) : 0);
    if (read.status != StreamReadStatus::kData) return false;
    buffer += read.size;
    size -= read.size;
  }
  return true;
}

ProxyHeaderRead Failure(std::string why) { return {std::nullopt, std::move(why)}; }

// "a.b.c.d" exactly as the protocol writes it.
std::optional<Ipv4Address> CanonicalAddress(std::string_view text) {
  const std::optional<Ipv4Address> address = ParseDottedText(text);
  if (!address || ToDottedText(*address) != text) return std::nullopt;
  return address;
}

// "PROXY TCP4 <client> <server> <client port> <server port>" or "PROXY UNKNOWN ...", without
// its line end.
ProxyHeaderRead ParseVersion1(std::string_view line) {
  // The caller has checked that the line starts with "PROXY ", so this cannot run past the end.
  line.remove_prefix(kVersion1Start.size());
  std::array<std::string_view, 5> fields;
  std::size_t count = 0;
  // Stops after five fields; whatever is left in `line` then shows that there were too many. Two
  // spaces in a row yield an empty field.
  while (!line.empty() && count < fields.size()) {
    const std::size_t space = std::min(line.find(' '), line.size());
    fields[count++] = line.substr(0, space);
    line.remove_prefix(std::min(space + 1, line.size()));
  }
  // Tested before the field count, since anything or nothing may follow UNKNOWN. The header is
  // then valid but no client is set.
  if (count >= 1 && fields[0] == "UNKNOWN") return {ProxyHeader{}, {}};
  if (count != 5 || !line.empty()) return Failure("PROXY header of version 1 is malformed");
  if (fields[0] == "TCP6") return Failure("PROXY header names an IPv6 client");
  const std::optional<Ipv4Address> client = CanonicalAddress(fields[1]);
  if (fields[0] != "TCP4" || !client || !CanonicalAddress(fields[2])) {
    return Failure("PROXY header of version 1 is malformed");
  }
  return {ProxyHeader{client}, {}};
}

ProxyHeaderRead ReadVersion1(ByteStream& stream, std::string text, Clock::time_point deadline) {
  // One byte at a time, because the length is unknown beforehand and a larger read could swallow
  // the start of the request. A header of exactly 107 bytes passes; the limit applies when it
  // still has no line end.
  while (!text.ends_with("\r\n")) {
    if (text.size() >= kVersion1MaxBytes) return Failure("PROXY header of version 1 is too long");
    char byte;
    if (!ReadExactly(stream, &byte, 1, deadline)) return Failure("PROXY header did not arrive");
    text.push_back(byte);
  }
  text.resize(text.size() - 2);
  return ParseVersion1(text);
}

ProxyHeaderRead ReadVersion2(ByteStream& stream, std::string text, Clock::time_point deadline) {
  constexpr std::size_t kFixedBytes = 16;
  // Keeps the eight bytes already read and makes room for the other eight of the fixed part.
  text.resize(kFixedBytes);
  if (!ReadExactly(stream, text.data() + kOpeningBytes, kFixedBytes - kOpeningBytes, deadline)) {
    return Failure("PROXY header did not arrive");
  }
  // So far only eight bytes of the signature were compared; this checks all twelve.
  if (!text.starts_with(kVersion2Signature)) return Failure("no PROXY header");
  // Going through uint8_t keeps bytes of 0x80 and above from turning negative where char is
  // signed.
  const auto byte = [&text](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::uint8_t version_command = byte(12), family = byte(13);
  // Big-endian: bytes 0x01 0x02 give 258. Two bytes cap the allocation below at 65535.
  const std::size_t length = std::size_t{byte(14)} << 8 | byte(15);
  // The high half is the version, the low half the command: 0x21 is version 2, PROXY, and 0x20 is
  // version 2, LOCAL.
  if (version_command >> 4 != 2 || (version_command & 0xF) > 1) {
    return Failure("PROXY header of version 2 is malformed");
  }
  std::string rest(length, '\0');
  // The announced length is read in full before the content is judged, so that addresses of a
  // LOCAL header and extra fields after the addresses do not remain in the stream.
  if (!ReadExactly(stream, rest.data(), length, deadline))
    return Failure("PROXY header did not arrive");
  if ((version_command & 0xF) == 0) return {ProxyHeader{}, {}};  // LOCAL
  Ipv4Address client;
  // 12 bytes are two 4-byte addresses and two 2-byte ports; the client's address comes first. The
  // IPv6 form needs 36, with 16 bytes per address.
  if (family == 0x11 && length >= 12) {  // TCP over IPv4
    std::memcpy(client.octets.data(), rest.data(), 4);
  } else if (family == 0x21 && length >= 36) {  // TCP over IPv6
    constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(rest.data(), kMapped, sizeof kMapped) != 0) {
      return Failure("PROXY header names an IPv6 client");
    }
    std::memcpy(client.octets.data(), rest.data() + 12, 4);
  } else {
    return Failure("PROXY header names no TCP client");
  }
  return {ProxyHeader{client}, {}};
}

}  // namespace

// Judges bytes already at hand without reading. Fewer than five bytes match neither form, so the
// caller needs enough of them for a true answer.
bool StartsAsProxyHeader(std::string_view bytes) {
  // Version 2's first five bytes hold a NUL, which no request text has before its end.
  return bytes.starts_with(kVersion1Start) || bytes.starts_with(kVersion2Signature.substr(0, 5));
}

ProxyHeaderRead ReadProxyHeader(ByteStream& stream, Clock::time_point deadline) {
  std::string text(kOpeningBytes, '\0');
  if (!ReadExactly(stream, text.data(), text.size(), deadline)) {
    return Failure("PROXY header did not arrive");
  }
  if (text.starts_with(kVersion1Start)) return ReadVersion1(stream, std::move(text), deadline);
  if (text == kVersion2Signature.substr(0, kOpeningBytes)) {
    return ReadVersion2(stream, std::move(text), deadline);
  }
  return Failure("no PROXY header");
}

}  // namespace tessaly::platform
