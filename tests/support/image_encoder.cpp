// SPDX-License-Identifier: Zlib
#include "image_encoder.h"

#include <algorithm>

Bytes EncodeBmpHeaders(const BmpLayout& layout, int width, int height, size_t dataBytes) {
  bool core = layout.infoSize == 12;
  size_t masksAfter = layout.infoSize < 52 ? layout.masks.size() * 4 : 0;
  size_t paletteBytes = layout.palette.size() * (core ? 3 : 4);
  uint32_t offset = static_cast<uint32_t>(14 + layout.infoSize + masksAfter + paletteBytes);
  Bytes file = {'B', 'M'};
  AppendLe32(&file, static_cast<uint32_t>(offset + dataBytes));
  AppendLe32(&file, 0);
  AppendLe32(&file, offset);
  AppendLe32(&file, layout.infoSize);
  int32_t storedHeight = layout.topDown ? -height : height;
  if (core) {
    AppendLe16(&file, static_cast<uint32_t>(width));
    AppendLe16(&file, static_cast<uint32_t>(storedHeight));
    AppendLe16(&file, 1);
    AppendLe16(&file, layout.bits);
  } else {
    Bytes info;
    AppendLe32(&info, static_cast<uint32_t>(width));
    AppendLe32(&info, static_cast<uint32_t>(storedHeight));
    AppendLe16(&info, 1);
    AppendLe16(&info, layout.bits);
    AppendLe32(&info, layout.compression);
    AppendLe32(&info, static_cast<uint32_t>(layout.sizeImage < 0 ? dataBytes : layout.sizeImage));
    AppendLe32(&info, layout.pixelsPerMetre);
    AppendLe32(&info, layout.pixelsPerMetre);
    AppendLe32(&info, layout.clrUsed);
    AppendLe32(&info, 0);
    if (layout.infoSize >= 52) {
      for (uint32_t mask : layout.masks) AppendLe32(&info, mask);
    }
    info.resize(layout.infoSize - 4, 0);
    file.insert(file.end(), info.begin(), info.end());
    if (masksAfter) {
      for (uint32_t mask : layout.masks) AppendLe32(&file, mask);
    }
  }
  for (uint32_t c : layout.palette) AppendLe(&file, c, core ? 3 : 4);
  return file;
}

Bytes EncodeBmp(const BmpLayout& layout, int width, int height, const Bytes& pixelData) {
  Bytes file = EncodeBmpHeaders(layout, width, height, pixelData.size());
  file.insert(file.end(), pixelData.begin(), pixelData.end());
  return file;
}

Bytes MakeWideRle8(int width) {
  BmpLayout layout;
  layout.bits = 8;
  layout.compression = 1;
  for (uint32_t i = 0; i < 256; ++i) layout.palette.push_back(i * 0x010101);
  Bytes runs;
  for (int left = width; left > 0; left -= 255) {
    runs.insert(runs.end(), {static_cast<unsigned char>(left < 255 ? left : 255), 7});
  }
  runs.insert(runs.end(), {0, 1});
  return EncodeBmp(layout, width, 1, runs);
}

Bytes StoreBmpRows(const std::vector<uint32_t>& values, int width, int height, int bits,
                   bool topDown, unsigned char padding) {
  Bytes data;
  for (int stored = 0; stored < height; ++stored) {
    int y = topDown ? height - 1 - stored : stored;
    size_t start = data.size();
    if (bits < 8) {
      unsigned byte = 0;
      int used = 0;
      for (int x = 0; x < width; ++x) {
        byte |= values[static_cast<size_t>(y) * width + x] << (8 - bits - used);
        used += bits;
        if (used == 8) {
          data.push_back(static_cast<unsigned char>(byte));
          byte = 0;
          used = 0;
        }
      }
      if (used) data.push_back(static_cast<unsigned char>(byte));
    } else {
      for (int x = 0; x < width; ++x) {
        AppendLe(&data, values[static_cast<size_t>(y) * width + x], bits / 8);
      }
    }
    while ((data.size() - start) % 4) data.push_back(padding);  // padding that must not show
  }
  return data;
}

Bytes EncodeBmpPicture(const BmpLayout& layout, int width, int height,
                       const std::vector<uint32_t>& values) {
  return EncodeBmp(layout, width, height,
                   StoreBmpRows(values, width, height, layout.bits, layout.topDown));
}

Bytes EncodeTgaHeaders(const TgaLayout& layout, int width, int height) {
  Bytes file = {static_cast<unsigned char>(layout.id.size()),
                static_cast<unsigned char>(layout.map ? 1 : 0), layout.type};
  size_t entryBytes = (layout.mapBits + 7u) / 8;
  AppendLe16(&file, layout.mapFirst);
  AppendLe16(&file, static_cast<uint32_t>(entryBytes ? layout.mapEntries.size() / entryBytes : 0));
  file.push_back(layout.mapBits);
  AppendLe32(&file, 0);  // x and y origin
  AppendLe16(&file, static_cast<uint32_t>(width));
  AppendLe16(&file, static_cast<uint32_t>(height));
  file.push_back(layout.bits);
  file.push_back(layout.descriptor);
  file.insert(file.end(), layout.id.begin(), layout.id.end());
  file.insert(file.end(), layout.mapEntries.begin(), layout.mapEntries.end());
  return file;
}

Bytes EncodeTga(const TgaLayout& layout, int width, int height, const Bytes& pixels) {
  Bytes file = EncodeTgaHeaders(layout, width, height);
  size_t pixelBytes = (layout.bits + 7u) / 8;
  Bytes stream;
  for (int stored = 0; stored < height; ++stored) {
    int y = layout.descriptor & kTgaTopLeft ? height - 1 - stored : stored;
    for (int column = 0; column < width; ++column) {
      int x = layout.descriptor & kTgaRightToLeft ? width - 1 - column : column;
      auto pixel = pixels.begin() + (static_cast<size_t>(y) * width + x) * pixelBytes;
      stream.insert(stream.end(), pixel, pixel + pixelBytes);
    }
  }
  Bytes data;
  if (!(layout.type & 8)) {
    data = stream;
  } else if (layout.packetsAcrossRows) {
    data = EncodeTgaPackets(stream, pixelBytes);
  } else {
    size_t rowBytes = width * pixelBytes;
    for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
      Bytes packets = EncodeTgaPackets(
          Bytes(stream.begin() + row * rowBytes, stream.begin() + (row + 1) * rowBytes),
          pixelBytes);
      data.insert(data.end(), packets.begin(), packets.end());
    }
  }
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), layout.trailer.begin(), layout.trailer.end());
  return file;
}

Bytes EncodeTgaPackets(const Bytes& stream, size_t pixelBytes) {
  Bytes out;
  size_t count = stream.size() / pixelBytes;
  auto same = [&](size_t a, size_t b) {
    return std::equal(stream.begin() + a * pixelBytes, stream.begin() + (a + 1) * pixelBytes,
                      stream.begin() + b * pixelBytes);
  };
  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
      out.insert(out.end(), stream.begin() + i * pixelBytes, stream.begin() + (i + 1) * pixelBytes);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) {
      ++raw;
    }
    out.push_back(static_cast<unsigned char>(raw - 1));
    out.insert(out.end(), stream.begin() + i * pixelBytes, stream.begin() + (i + raw) * pixelBytes);
    i += raw;
  }
  return out;
}
