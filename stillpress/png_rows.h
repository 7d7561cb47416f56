// The rows of an 8-bit, non-interlaced PNG image once inflated: each row is
// a filter type byte followed by the filtered samples. These functions undo
// the filters and turn the samples into frame pixels (bytes A, R, G, B).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vexaport {

// The ways a PNG row lays out the 8-bit samples of one pixel.
enum class PngSamples : uint8_t { Grey, GreyAlpha, Rgb, Rgba, PaletteIndex };

// Samples (bytes) per pixel: 1 to 4.
std::size_t PngBytesPerPixel(PngSamples samples);

// Undoes filter `filter` (None, Sub, Up, Average or Paeth) on `row` in place.
// `prior` is the row above, already unfiltered, as long as `row`; all zeros
// for the first row. `bytesPerPixel` is 1 to 4. False, with `row` untouched,
// when `filter` is not a filter type.
bool UnfilterPngRow(uint8_t filter, std::span<uint8_t> row, std::span<const uint8_t> prior, std::size_t bytesPerPixel);

// Turns unfiltered rows of one image into frame pixels, applying the
// image's palette and its single transparent colour, if it has either.
class PngPixelConverter {
 public:
  // Palette entries, 3 bytes (red, green, blue) each.
  static constexpr std::size_t kMaxPaletteEntries = 256;

  // `palette` (PaletteIndex only: 1 to 256 entries of red, green, blue) and
  // `transparency`, the image's tRNS data as the file holds it: alphas of
  // the first palette entries (PaletteIndex, at most one per entry), or the
  // one grey (2 bytes) or red, green, blue (6 bytes) value that is fully
  // transparent, each sample 16 bits big-endian. nullopt when these do not
  // fit `samples` or a transparent sample does not fit in 8 bits.
  static std::optional<PngPixelConverter> Make(PngSamples samples, std::span<const uint8_t> palette,
                                               std::span<const uint8_t> transparency);

  // Writes the pixels of the unfiltered `row` (width × PngBytesPerPixel
  // bytes) as width × 4 bytes A, R, G, B at `out`. False when a palette
  // index has no palette entry; `out` is then partly written.
  bool ConvertRow(std::span<const uint8_t> row, uint8_t* out) const;

 private:
  explicit PngPixelConverter(PngSamples samples) : samples_(samples) {}

  PngSamples samples_;
  // Palette images: each entry's pixel as stored in the frame.
  std::array<uint32_t, kMaxPaletteEntries> paletteWords_{};
  std::size_t paletteEntries_ = 0;
  // Grey and RGB images: the transparent colour, if the image has one.
  bool hasTransparentColour_ = false;
  std::array<uint8_t, 3> transparentColour_{};
};

}  // namespace vexaport
