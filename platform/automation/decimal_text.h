// Exact decimal text of automation decimals and decimals made from integers and text. Nothing
// is rounded: a value that a DECIMAL cannot hold exactly is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/hresult.h"
#include "platform/automation/variant.h"

namespace tessaly::automation {

inline constexpr std::uint8_t kMaxDecimalScale = 28;

// Plain decimal text with exactly `scale` digits after a "." (none and no point for scale 0),
// a "0" before the point when the magnitude is below one, and "-" for a negative nonzero value:
// "-1234567890123456.7891", "0.50", "9007199254740993".
std::string DecimalToText(const DECIMAL& value);

DECIMAL DecimalFromInt64(std::int64_t value);
DECIMAL DecimalFromUint64(std::uint64_t value);

// Parses [+|-]digits[.digits][(e|E)[+|-]digits] (digits on at least one side of the point).
// The scale is the number of fraction digits after applying the exponent; trailing fraction
// zeros are dropped only where the value would otherwise not fit. DISP_E_TYPEMISMATCH for
// text of another form, DISP_E_OVERFLOW for a value that needs more than 96 bits or more than
// 28 fraction digits. *out is written only on success.
HRESULT DecimalFromText(std::string_view text, DECIMAL* out);

}  // namespace tessaly::automation
