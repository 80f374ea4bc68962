// A small GIF89a writer for the skin's animations: one shared palette, one
// transparent index, LZW-compressed frames that replace each other, looping
// for ever (the NETSCAPE2.0 extension).
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "art.h"

namespace art {

namespace {

constexpr int kMinCodeSize = 8;  // 256-entry colour table
// The largest code that fits in 12 bits, the widest the format allows.
constexpr int kMaxCode = 4095;

// Opaque colour of a pixel blended over the matte, or -1 for transparent.
int64_t flatten(QRgb pixel, const QColor& matte) {
  const int alpha = qAlpha(pixel);
  if (alpha < 128) return -1;
  // Adding 127 rounds the division to the nearest value: 200 over 100 at alpha 128 gives 38427 /
  // 255 = 150.
  auto mix = [alpha](int over, int under) { return (over * alpha + under * (255 - alpha) + 127) / 255; };
  // The mask drops the alpha bits that qRgb() sets, leaving a plain 24-bit value that cannot be
  // confused with -1.
  return qRgb(mix(qRed(pixel), matte.red()), mix(qGreen(pixel), matte.green()), mix(qBlue(pixel), matte.blue())) &
         0xFFFFFF;
}

// Up to 255 colours: all of them when they fit, otherwise the most used
// 5-bit-per-channel buckets, each represented by its mean colour.
std::vector<QRgb> build_palette(const std::vector<std::vector<int64_t>>& frames) {
  std::map<uint32_t, uint64_t> exact;
  for (const auto& frame : frames)
    for (int64_t colour : frame)
      if (colour >= 0) ++exact[uint32_t(colour)];
  std::vector<QRgb> palette;
  // The limit is 255, not 256, because one index must stay free for transparency.
  if (exact.size() <= 255) {
    for (const auto& entry : exact) palette.push_back(entry.first);
    return palette;
  }
  struct Bucket {
    uint64_t count = 0, r = 0, g = 0, b = 0;
  };
  std::map<uint32_t, Bucket> buckets;
  for (const auto& [colour, count] : exact) {
    // The key packs the top five bits of each channel: (200, 100, 50) becomes 25, 12 and 6, so 25
    // * 1024 + 12 * 32 + 6 = 25990. The sums are weighted by pixel count, so a frequent colour
    // pulls the mean towards itself.
    Bucket& bucket = buckets[((qRed(colour) >> 3) << 10) | ((qGreen(colour) >> 3) << 5) | (qBlue(colour) >> 3)];
    bucket.count += count;
    bucket.r += qRed(colour) * count;
    bucket.g += qGreen(colour) * count;
    bucket.b += qBlue(colour) * count;
  }
  std::vector<Bucket> ranked;
  for (const auto& entry : buckets) ranked.push_back(entry.second);
  std::sort(ranked.begin(), ranked.end(), [](const Bucket& a, const Bucket& b) { return a.count > b.count; });
  // Colours from the buckets dropped here are mapped later by nearest() to one that stayed.
  ranked.resize(std::min<size_t>(ranked.size(), 255));
  // A bucket exists only because some pixel fell into it, so its count is never zero.
  for (const Bucket& bucket : ranked)
    palette.push_back(qRgb(int(bucket.r / bucket.count), int(bucket.g / bucket.count), int(bucket.b / bucket.count)));
  return palette;
}

// Finds the entry with the smallest weighted squared distance, green counting most and blue least;
// on a tie the earlier entry wins. The cache holds indices into one palette, so it must not be
// reused with another.
uint8_t nearest(const std::vector<QRgb>& palette, QRgb colour, std::map<QRgb, uint8_t>& cache) {
  const auto found = cache.find(colour);
  if (found != cache.end()) return found->second;
  int best = 0;
  long best_distance = -1;
  for (size_t i = 0; i < palette.size(); ++i) {
    const long dr = qRed(palette[i]) - qRed(colour), dg = qGreen(palette[i]) - qGreen(colour),
               db = qBlue(palette[i]) - qBlue(colour);
    const long distance = dr * dr * 3 + dg * dg * 4 + db * db * 2;
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = int(i);
    }
  }
  cache[colour] = uint8_t(best);
  return uint8_t(best);
}

class BitWriter {
 public:
  // Packs codes starting from the lowest bit. Writing 256 in 9 bits gives the byte 0 and leaves
  // one bit set; 5 in 9 bits then makes 1 + (5 << 1) = 11 as the next byte. At most 7 bits wait
  // between calls, so a 12-bit code fits the buffer easily.
  void put(int code, int width) {
    buffer_ |= uint32_t(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(uint8_t(buffer_ & 0xFF));
      buffer_ >>= 8;
      bits_ -= 8;
    }
  }
  std::vector<uint8_t> finish() {
    // The last byte is filled up with zero bits.
    if (bits_ > 0) bytes_.push_back(uint8_t(buffer_ & 0xFF));
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t buffer_ = 0;
  int bits_ = 0;
};

// LZW with the GIF rules: codes grow from 9 to 12 bits; a full table is
// cleared and started again.
std::vector<uint8_t> lzw(const std::vector<uint8_t>& indices) {
  const int clear = 1 << kMinCodeSize, end = clear + 1;
  // Zero can mean "no entry" because codes 0 to 255 are single bytes, 256 and 257 are control
  // codes, and new strings start at 258.
  std::vector<uint16_t> table(size_t(kMaxCode + 1) * 256, 0);  // (prefix, byte) -> code
  BitWriter out;
  int width = kMinCodeSize + 1;
  int last_code = end;
  out.put(clear, width);
  int current = indices.empty() ? 0 : indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    const uint8_t next = indices[i];
    uint16_t& slot = table[size_t(current) * 256 + next];
    if (slot != 0) {
      current = slot;
      continue;
    }
    // The longest known string ends here: emit it and record it extended by the next byte. For the
    // indices 7 7 7 this writes 7, stores the pair as 258, and the rest then goes out as 258.
    out.put(current, width);
    slot = uint16_t(++last_code);
    // Creating code 512 switches to 10 bits. The decoder builds its table one entry behind, so
    // widening at 511 would put the two out of step.
    if (last_code >= (1 << width)) ++width;
    if (last_code == kMaxCode) {
      // The clear code still uses the old width; only what follows returns to 9 bits. The pending
      // byte is not lost, as it starts the next string.
      out.put(clear, width);
      std::fill(table.begin(), table.end(), 0);
      width = kMinCodeSize + 1;
      last_code = end;
    }
    current = next;
  }
  out.put(current, width);
  out.put(clear, width);
  out.put(end, kMinCodeSize + 1);
  return out.finish();
}

// Low byte first, as GIF requires: 300 is written as 2C 01.
void put16(QByteArray& data, int value) {
  data.append(char(value & 0xFF));
  data.append(char((value >> 8) & 0xFF));
}

// A block's length must fit in one byte, so 600 bytes become blocks of 255, 255 and 90. The zero
// length marks the end.
void put_blocks(QByteArray& data, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const size_t length = std::min<size_t>(255, bytes.size() - at);
    data.append(char(length));
    data.append(reinterpret_cast<const char*>(bytes.data() + at), qsizetype(length));
  }
  data.append(char(0));
}

}  // namespace

bool write_gif(const QString& path, const std::vector<QImage>& frames, int delay_cs, const QColor& matte) {
  if (frames.empty()) return false;
  const int width = frames[0].width(), height = frames[0].height();
  std::vector<std::vector<int64_t>> flat;
  for (const QImage& source : frames) {
    // This format is not premultiplied, so flatten() can blend the channels as they are.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    if (image.size() != frames[0].size()) return false;
    std::vector<int64_t> pixels;
    for (int y = 0; y < height; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < width; ++x) pixels.push_back(flatten(row[x], matte));
    }
    flat.push_back(std::move(pixels));
  }
  const std::vector<QRgb> palette = build_palette(flat);
  // The first index after the colours, at most 255, so it always fits in a byte. The table is
  // padded from there on with the matte.
  const int transparent = int(palette.size());

  QByteArray data("GIF89a");
  put16(data, width);
  put16(data, height);
  data.append(char(0xF7));  // global table of 256 entries, 8-bit colour
  data.append(char(transparent));
  data.append(char(0));
  for (int i = 0; i < 256; ++i) {
    const QRgb colour = i < int(palette.size()) ? palette[i] : matte.rgb();
    data.append(char(qRed(colour)));
    data.append(char(qGreen(colour)));
    data.append(char(qBlue(colour)));
  }
  // The length is given because the data contains zero bytes, where a plain string append would
  // stop.
  data.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever

  std::map<QRgb, uint8_t> cache;
  for (const auto& pixels : flat) {
    data.append("\x21\xF9\x04", 3);
    // Clearing each frame before the next keeps old pixels from showing through the new frame's
    // transparent ones.
    data.append(char((2 << 2) | 1));  // restore to background, transparency on
    put16(data, delay_cs);
    data.append(char(transparent));
    data.append(char(0));
    data.append(char(0x2C));
    put16(data, 0);
    put16(data, 0);
    put16(data, width);
    put16(data, height);
    data.append(char(0));
    std::vector<uint8_t> indices;
    indices.reserve(pixels.size());
    for (int64_t colour : pixels)
      indices.push_back(colour < 0 ? uint8_t(transparent) : nearest(palette, QRgb(colour), cache));
    data.append(char(kMinCodeSize));
    put_blocks(data, lzw(indices));
  }
  data.append(char(0x3B));

  // The file is opened only once all the data is built, so a frame of the wrong size leaves an
  // existing file untouched.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(data) == data.size();
}

}  // namespace art
