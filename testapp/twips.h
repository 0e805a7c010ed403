#pragma once

namespace tessaly::testapp {

// Twentieths of a printer's point: 1440 to the inch. The window's layout is given in twips and
// becomes pixels at the screen's logical resolution, so it keeps its size on any display.
inline constexpr int kTwipsPerInch = 1440;

// `twips` in pixels at `dots_per_inch`, rounded to the nearest pixel.
constexpr int TwipsToPixels(int twips, int dots_per_inch) {
  return (twips * dots_per_inch + kTwipsPerInch / 2) / kTwipsPerInch;
}

}  // namespace tessaly::testapp
