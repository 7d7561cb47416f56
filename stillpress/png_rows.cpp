#include "stillpress/png_rows.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vexaport {
namespace {

enum PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

constexpr uint32_t kOpaque = 0xFF;
constexpr uint32_t kTransparent = 0x00;
constexpr std::size_t kPaletteEntryBytes = 3;
constexpr std::size_t kGreyKeyBytes = 2;
constexpr std::size_t kRgbKeyBytes = 6;

// The 32-bit word whose bytes in memory are `a`, `r`, `g`, `b`.
constexpr uint32_t FrameWord(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  if constexpr (std::endian::native == std::endian::little) return a | r << 8 | g << 16 | b << 24;
  return a << 24 | r << 16 | g << 8 | b;
}

inline void StoreWord(uint8_t* out, uint32_t word) { std::memcpy(out, &word, sizeof word); }

// The Paeth predictor of a sample from its left (`a`), upper (`b`) and upper
// left (`c`) neighbours: whichever is closest to a + b - c, ties going to a,
// then b. Without branches: on photographs the choice is random.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return (pa <= pb && pa <= pc) ? a : bOrC;
}

void UndoUp(uint8_t* row, const uint8_t* prior, std::size_t bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= bytes; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
  }
#endif
  for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
}

#if defined(__SSE2__)
// One pixel of 3 or 4 bytes in the low bytes of a vector, and back.
// Three bytes are moved as a 16-bit and an 8-bit part: going through a
// 3-byte copy in memory would stall each load on the stores before it.
template <std::size_t kBpp>
__m128i LoadPixel(const uint8_t* bytes) {
  uint32_t word = 0;
  if constexpr (kBpp == 4) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    uint16_t low = 0;
    std::memcpy(&low, bytes, sizeof low);
    word = low | uint32_t{bytes[2]} << 16;
  }
  return _mm_cvtsi32_si128(static_cast<int>(word));
}

template <std::size_t kBpp>
void StorePixel(uint8_t* bytes, __m128i pixel) {
  const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(pixel));
  if constexpr (kBpp == 4) {
    std::memcpy(bytes, &word, sizeof word);
  } else {
    const auto low = static_cast<uint16_t>(word);
    std::memcpy(bytes, &low, sizeof low);
    bytes[2] = static_cast<uint8_t>(word >> 16);
  }
}

// |x| of signed 16-bit lanes.
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Selects `ifSet` where `mask` lanes are all ones, `otherwise` elsewhere.
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// Pixels of 3 or 4 bytes: all samples of a pixel at once, the left pixel
// kept in a register.
template <std::size_t kBpp>
void UndoSubPixels(uint8_t* row, std::size_t bytes) {
  __m128i left = _mm_setzero_si128();
  for (std::size_t i = 0; i < bytes; i += kBpp) {
    left = _mm_add_epi8(left, LoadPixel<kBpp>(row + i));
    StorePixel<kBpp>(row + i, left);
  }
}

template <std::size_t kBpp>
void UndoAveragePixels(uint8_t* row, const uint8_t* prior, std::size_t bytes) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (std::size_t i = 0; i < bytes; i += kBpp) {
    const __m128i up = LoadPixel<kBpp>(prior + i);
    // The average rounded down: the rounded-up average less the odd bit.
    const __m128i average = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
    left = _mm_add_epi8(LoadPixel<kBpp>(row + i), average);
    StorePixel<kBpp>(row + i, left);
  }
}

template <std::size_t kBpp>
void UndoPaethPixels(uint8_t* row, const uint8_t* prior, std::size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowBytes = _mm_set1_epi16(0xFF);
  __m128i a = zero;  // samples widened to 16 bits: left, upper, upper left
  __m128i c = zero;
  for (std::size_t i = 0; i < bytes; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(LoadPixel<kBpp>(prior + i), zero);
    const __m128i filtered = _mm_unpacklo_epi8(LoadPixel<kBpp>(row + i), zero);
    const __m128i bMinusC = _mm_sub_epi16(b, c);
    const __m128i aMinusC = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bMinusC);
    const __m128i pb = Abs16(aMinusC);
    const __m128i pc = Abs16(_mm_add_epi16(aMinusC, bMinusC));
    const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
    const __m128i useA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), lowBytes);
    const __m128i predicted = Select(useA, a, bOrC);
    a = _mm_and_si128(_mm_add_epi16(filtered, predicted), lowBytes);
    StorePixel<kBpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}
#endif

// The filters whose samples depend on the sample one pixel to the left, with
// the pixel size known at compile time.
template <std::size_t kBpp>
void UndoLeftFilter(uint8_t filter, uint8_t* row, const uint8_t* prior, std::size_t bytes) {
#if defined(__SSE2__)
  if constexpr (kBpp >= 3) {
    if (filter == kSub) {
      UndoSubPixels<kBpp>(row, bytes);
    } else if (filter == kAverage) {
      UndoAveragePixels<kBpp>(row, prior, bytes);
    } else {
      UndoPaethPixels<kBpp>(row, prior, bytes);
    }
    return;
  }
#endif
  if (filter == kSub) {
    for (std::size_t i = kBpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - kBpp]);
  } else if (filter == kAverage) {
    for (std::size_t i = 0; i < kBpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
    for (std::size_t i = kBpp; i < bytes; ++i) {
      row[i] = static_cast<uint8_t>(row[i] + ((row[i - kBpp] + prior[i]) >> 1));
    }
  } else {
    // The first pixel has no left neighbour: a and c are 0, so b is predicted.
    for (std::size_t i = 0; i < kBpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
    for (std::size_t i = kBpp; i < bytes; ++i) {
      row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - kBpp], prior[i], prior[i - kBpp]));
    }
  }
}

// RGB rows: each pixel 3 bytes in, 4 bytes out.
void RgbToFrame(const uint8_t* in, uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const uint8_t* p = in + 3 * x;
    StoreWord(out + 4 * x, FrameWord(kOpaque, p[0], p[1], p[2]));
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with one byte shuffle for 4 pixels, where the processor has it.
__attribute__((target("ssse3"))) void RgbToFrameShuffled(const uint8_t* in, uint8_t* out, std::size_t width) {
  const __m128i toArgb = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  std::size_t x = 0;
  // Each step reads 16 bytes for the 12 of its 4 pixels; the last steps are
  // left to the plain loop so that no read passes the row's end.
  for (; x + 6 <= width; x += 4) {
    const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(rgb, toArgb), opaque));
  }
  RgbToFrame(in + 3 * x, out + 4 * x, width - x);
}

bool HasByteShuffle() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return has;
}
#endif

// RGBA rows: each pixel's word rotated by one byte.
void RgbaToFrame(const uint8_t* in, uint8_t* out, std::size_t width) {
  std::size_t x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4) {
    const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_slli_epi32(rgba, 8), _mm_srli_epi32(rgba, 24)));
  }
#endif
  for (; x < width; ++x) {
    const uint8_t* p = in + 4 * x;
    StoreWord(out + 4 * x, FrameWord(p[3], p[0], p[1], p[2]));
  }
}

}  // namespace

std::size_t PngBytesPerPixel(PngSamples samples) {
  switch (samples) {
    case PngSamples::Grey:
    case PngSamples::PaletteIndex:
      return 1;
    case PngSamples::GreyAlpha:
      return 2;
    case PngSamples::Rgb:
      return 3;
    case PngSamples::Rgba:
      return 4;
  }
  return 1;
}

bool UnfilterPngRow(uint8_t filter, std::span<uint8_t> row, std::span<const uint8_t> prior, std::size_t bytesPerPixel) {
  uint8_t* bytes = row.data();
  const std::size_t count = row.size();
  switch (filter) {
    case kNone:
      return true;
    case kUp:
      UndoUp(bytes, prior.data(), count);
      return true;
    case kSub:
    case kAverage:
    case kPaeth:
      switch (bytesPerPixel) {
        case 1:
          UndoLeftFilter<1>(filter, bytes, prior.data(), count);
          return true;
        case 2:
          UndoLeftFilter<2>(filter, bytes, prior.data(), count);
          return true;
        case 3:
          UndoLeftFilter<3>(filter, bytes, prior.data(), count);
          return true;
        default:
          UndoLeftFilter<4>(filter, bytes, prior.data(), count);
          return true;
      }
    default:
      return false;
  }
}

std::optional<PngPixelConverter> PngPixelConverter::Make(PngSamples samples, std::span<const uint8_t> palette,
                                                         std::span<const uint8_t> transparency) {
  PngPixelConverter converter(samples);
  // A 16-bit transparent sample above 255 matches no 8-bit sample.
  auto keySample = [&](std::size_t index, uint8_t& sample) {
    if (transparency[2 * index] != 0) return false;
    sample = transparency[2 * index + 1];
    return true;
  };
  switch (samples) {
    case PngSamples::PaletteIndex: {
      const std::size_t entries = palette.size() / kPaletteEntryBytes;
      if (palette.size() % kPaletteEntryBytes != 0 || entries == 0 || entries > kMaxPaletteEntries ||
          transparency.size() > entries) {
        return std::nullopt;
      }
      for (std::size_t i = 0; i < entries; ++i) {
        const uint8_t* rgb = palette.data() + i * kPaletteEntryBytes;
        const uint32_t alpha = i < transparency.size() ? transparency[i] : kOpaque;
        converter.paletteWords_[i] = FrameWord(alpha, rgb[0], rgb[1], rgb[2]);
      }
      converter.paletteEntries_ = entries;
      return converter;
    }
    case PngSamples::Grey:
      if (transparency.empty()) return converter;
      if (transparency.size() != kGreyKeyBytes || !keySample(0, converter.transparentColour_[0])) return std::nullopt;
      converter.hasTransparentColour_ = true;
      return converter;
    case PngSamples::Rgb:
      if (transparency.empty()) return converter;
      if (transparency.size() != kRgbKeyBytes) return std::nullopt;
      for (std::size_t i = 0; i < 3; ++i) {
        if (!keySample(i, converter.transparentColour_[i])) return std::nullopt;
      }
      converter.hasTransparentColour_ = true;
      return converter;
    case PngSamples::GreyAlpha:
    case PngSamples::Rgba:
      // Images with an alpha channel have no transparent colour.
      if (!transparency.empty()) return std::nullopt;
      return converter;
  }
  return std::nullopt;
}

bool PngPixelConverter::ConvertRow(std::span<const uint8_t> row, uint8_t* out) const {
  const uint8_t* in = row.data();
  const std::size_t width = row.size() / PngBytesPerPixel(samples_);
  const uint8_t* key = transparentColour_.data();
  switch (samples_) {
    case PngSamples::Grey:
      if (hasTransparentColour_) {
        // The reader makes the transparent level transparent black (where
        // an RGB image keeps the transparent colour's samples).
        for (std::size_t x = 0; x < width; ++x) {
          const uint32_t g = in[x];
          StoreWord(out + 4 * x, in[x] == key[0] ? FrameWord(kTransparent, 0, 0, 0) : FrameWord(kOpaque, g, g, g));
        }
      } else {
        for (std::size_t x = 0; x < width; ++x) {
          const uint32_t g = in[x];
          StoreWord(out + 4 * x, FrameWord(kOpaque, g, g, g));
        }
      }
      return true;
    case PngSamples::GreyAlpha:
      for (std::size_t x = 0; x < width; ++x) {
        const uint32_t g = in[2 * x];
        StoreWord(out + 4 * x, FrameWord(in[2 * x + 1], g, g, g));
      }
      return true;
    case PngSamples::Rgb:
      if (hasTransparentColour_) {
        for (std::size_t x = 0; x < width; ++x) {
          const uint8_t* p = in + 3 * x;
          const bool clear = p[0] == key[0] && p[1] == key[1] && p[2] == key[2];
          StoreWord(out + 4 * x, FrameWord(clear ? kTransparent : kOpaque, p[0], p[1], p[2]));
        }
        return true;
      }
#if defined(__x86_64__) || defined(__i386__)
      if (HasByteShuffle()) {
        RgbToFrameShuffled(in, out, width);
        return true;
      }
#endif
      RgbToFrame(in, out, width);
      return true;
    case PngSamples::Rgba:
      RgbaToFrame(in, out, width);
      return true;
    case PngSamples::PaletteIndex: {
      uint8_t largest = 0;
      for (std::size_t x = 0; x < width; ++x) {
        largest = in[x] > largest ? in[x] : largest;
        StoreWord(out + 4 * x, paletteWords_[in[x]]);
      }
      return largest < paletteEntries_;
    }
  }
  return false;
}

}  // namespace vexaport
