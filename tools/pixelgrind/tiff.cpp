// TIFF through libtiff on Linux, for the layouts photographs and scans
// come in: 8- or 16-bit grey or RGB, with or without one alpha sample,
// samples interleaved or in planes, in strips or tiles, in any compression
// libtiff decodes. The rows go to the resampler as they are decoded, so a
// run holds a strip (or a row of tiles) and not the image, and libvips is
// never loaded for them. Every other TIFF (CMYK, palette, bilevel, YCbCr,
// floating point, premultiplied alpha) goes to libvips as before.
#include "codecs.h"

#include "exif.h"
#include "resample.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pg {

namespace {

// The file as libtiff reads it: through the checked source, never
// reopened by name, with the first error kept for the message.
struct Client {
  ByteSource &src;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t client_read(thandle_t h, void *into, tmsize_t n) {
  Client &c = *static_cast<Client *>(h);
  if (n <= 0)
    return 0;
  try {
    const size_t got = c.src.read_at(static_cast<uint8_t *>(into),
                                     static_cast<size_t>(n), c.pos);
    c.pos += got;
    return static_cast<tmsize_t>(got);
  } catch (const Failure &f) {
    // Unwinding through libtiff's frames is not an option; the reason is
    // given once libtiff reports the short read.
    if (c.error.empty())
      c.error = f.what();
    return -1;
  }
}

tmsize_t client_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t client_seek(thandle_t h, toff_t off, int whence) {
  Client &c = *static_cast<Client *>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = c.pos;
  else if (whence == SEEK_END)
    base = c.src.size();
  c.pos = base + off;
  return c.pos;
}

int client_close(thandle_t) { return 0; }

toff_t client_size(thandle_t h) { return static_cast<Client *>(h)->src.size(); }

int client_map(thandle_t, void **, toff_t *) { return 0; }
void client_unmap(thandle_t, void *, toff_t) {}

int on_error(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  Client &c = *static_cast<Client *>(user);
  if (c.error.empty()) {
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    c.error = line;
  }
  return 1;
}

int on_warning(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

[[noreturn]] void broken(const Client &c) {
  throw Failure(kBadSource,
                "truncated or corrupt TIFF data" +
                    (c.error.empty() ? std::string() : " (" + c.error + ")"));
}

// Strips or tile rows larger than this are not held whole: interleaved
// strips are read a row at a time, the others go to libvips. Photographs'
// strips are a few rows.
constexpr uint64_t kMaxBand = 16u << 20;

// The layout of the first directory, when this reader takes it.
struct Layout {
  uint32_t width = 0, height = 0;
  int samples = 0; // per pixel, alpha included
  int bytes = 1;   // per sample
  bool planar = false;
  bool tiled = false;
  uint32_t tile_w = 0, tile_h = 0; // tiles; tile_h is rows per strip
  uint64_t band = 0;   // bytes decoded at once: one strip, a row of tiles
  bool by_row = false; // TIFFReadScanline
};

bool take(TIFF *t, Layout &l) {
  uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, photo = 0,
           config = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &config);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo) ||
      !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height))
    return false;
  if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
    return false;
  int colours = 0;
  if (photo == PHOTOMETRIC_MINISBLACK)
    colours = 1;
  else if (photo == PHOTOMETRIC_RGB)
    colours = 3;
  else
    return false;
  if (spp != colours && spp != colours + 1)
    return false;
  uint16_t extras = 0;
  uint16_t *kinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0 &&
      (extras != spp - colours || kinds[0] == EXTRASAMPLE_ASSOCALPHA))
    return false;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // Old-style JPEG has quirks of its own that libvips' reader smooths.
  if (!TIFFIsCODECConfigured(compression) || compression == COMPRESSION_OJPEG)
    return false;
  l.samples = spp;
  l.bytes = bits / 8;
  l.planar = config == PLANARCONFIG_SEPARATE && spp > 1;
  l.tiled = TIFFIsTiled(t) != 0;
  const uint64_t planes = l.planar ? spp : 1;
  if (l.tiled) {
    if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &l.tile_w) ||
        !TIFFGetField(t, TIFFTAG_TILELENGTH, &l.tile_h) || l.tile_w == 0 ||
        l.tile_h == 0)
      return false;
    const uint64_t across = (uint64_t(l.width) + l.tile_w - 1) / l.tile_w;
    l.band = planes * across * static_cast<uint64_t>(TIFFTileSize64(t));
  } else {
    l.band = planes * static_cast<uint64_t>(TIFFStripSize64(t));
    // Interleaved strips too large to hold are read a row at a time:
    // libtiff then holds the compressed strip, we one row. Whole strips
    // are faster where they fit (libtiff inflates a whole strip with
    // libdeflate, a row with zlib).
    l.by_row = !l.planar && l.band > kMaxBand;
    if (l.by_row)
      l.band = static_cast<uint64_t>(TIFFScanlineSize64(t));
  }
  if (!l.tiled) {
    // A strip is a tile as wide as the image.
    uint32_t rps = l.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    l.tile_w = l.width;
    l.tile_h = std::max<uint32_t>(1, std::min(rps, l.height));
  }
  return l.band > 0 && l.band <= kMaxBand;
}

// The compressed bytes libtiff reads whole for one strip or tile: the
// largest it can meet, within the file.
uint64_t largest_chunk(TIFF *t, uint64_t file_size) {
  uint64_t most = 0;
  const uint32_t n = TIFFNumberOfStrips(t);
  for (uint32_t i = 0; i < n && most < file_size; ++i)
    most = std::max<uint64_t>(most, TIFFGetStrileByteCount(t, i));
  return std::min(most, file_size);
}

// One row of samples, 16-bit ones in the machine's order, to 8 bits as the
// resampler takes them, rounded as the PNG reader rounds, so that the same
// pixels give the same result from either format.
void to_8bit(const uint8_t *in, uint8_t *out, size_t n, int bytes) {
  if (bytes == 1) {
    std::memcpy(out, in, n);
    return;
  }
  const uint16_t *s = reinterpret_cast<const uint16_t *>(in);
  for (size_t i = 0; i < n; ++i) {
    const int high = s[i] >> 8, low = s[i] & 0xFF;
    out[i] = static_cast<uint8_t>(high + (((low - high + 128) * 65535) >> 24));
  }
}

} // namespace

bool decode_tiff(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits) {
  // What libtiff reports without a file at hand goes to its global
  // handlers, which would print it: the report is the tool's own line.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Client c{src, 0, std::string()};
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> opts(TIFFOpenOptionsAlloc());
  if (!opts)
    throw Failure(kBadSource, "TIFF: out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      opts.get(), static_cast<tmsize_t>(std::min<uint64_t>(limits.memory_bytes,
                                                           uint64_t(1) << 40)));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &c);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &c);
  std::unique_ptr<TIFF, TiffCloser> t(TIFFClientOpenExt(
      "source", "rm", &c, client_read, client_write, client_seek, client_close,
      client_size, client_map, client_unmap, opts.get()));
  if (!t)
    broken(c);
  Layout l;
  if (!take(t.get(), l))
    return false;
  check_size(static_cast<int>(std::min<uint32_t>(l.width, 1u << 30)),
             static_cast<int>(std::min<uint32_t>(l.height, 1u << 30)),
             limits.max_pixels);
  const int w = static_cast<int>(l.width), h = static_cast<int>(l.height);

  Metadata meta;
  uint32_t n = 0;
  void *bytes = nullptr;
  if (TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &n, &bytes) && bytes && n)
    meta.icc.assign(static_cast<uint8_t *>(bytes),
                    static_cast<uint8_t *>(bytes) + n);
  if (TIFFGetField(t.get(), TIFFTAG_XMLPACKET, &n, &bytes) && bytes && n)
    meta.xmp.assign(static_cast<char *>(bytes), n);
  // The EXIF directories, which libtiff leaves as offsets, as the libvips
  // path reads them.
  meta.exif =
      tiff_file_exif([&src](uint8_t *into, size_t len,
                            uint64_t at) { return src.read_at(into, len, at); },
                     src.size());
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
  Header hd;
  hd.width = w;
  hd.height = h;
  hd.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  const uint64_t pixel_row = uint64_t(l.width) * l.samples;
  hd.decoder_bytes = l.band + pixel_row + largest_chunk(t.get(), src.size());
  out.meta = std::move(meta);
  out.orientation = hd.orientation;
  const Plan p = checked_plan(plan, hd);

  const int ch = l.samples;
  Resampler rs(w, h, ch, p.width, p.height);
  rs.set_row_sink(out.on_row);
  std::vector<uint8_t> row(static_cast<size_t>(pixel_row));
  std::vector<uint8_t> band(static_cast<size_t>(l.band));
  const size_t samples_row = static_cast<size_t>(pixel_row);
  if (l.by_row) {
    for (uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(t.get(), band.data(), y, 0) < 0)
        broken(c);
      to_8bit(band.data(), row.data(), samples_row, l.bytes);
      rs.push_row(row.data());
    }
    out.image = rs.finish();
    return true;
  }

  // Strips of planes, or rows of tiles: decoded into `band`, plane after
  // plane, each plane's rows whole across the image; then interleaved a row
  // at a time.
  const int planes = l.planar ? l.samples : 1;
  const int per_plane = l.planar ? 1 : l.samples;
  const size_t plane_stride =
      static_cast<size_t>(l.width) * per_plane * static_cast<size_t>(l.bytes);
  const size_t plane_bytes = plane_stride * l.tile_h;
  std::vector<uint8_t> tile(
      l.tiled ? static_cast<size_t>(TIFFTileSize64(t.get())) : 0);
  std::vector<uint8_t> wide(samples_row * static_cast<size_t>(l.bytes));
  const uint32_t strips_per_plane = (l.height + l.tile_h - 1) / l.tile_h;
  for (uint32_t y0 = 0; y0 < l.height; y0 += l.tile_h) {
    const uint32_t rows = std::min(l.tile_h, l.height - y0);
    for (int s = 0; s < planes; ++s) {
      uint8_t *plane = band.data() + plane_bytes * static_cast<size_t>(s);
      if (!l.tiled) {
        const uint32_t strip = y0 / l.tile_h + strips_per_plane * s;
        if (TIFFReadEncodedStrip(t.get(), strip, plane,
                                 static_cast<tmsize_t>(plane_stride * rows)) <
            0)
          broken(c);
        continue;
      }
      const size_t tile_stride =
          size_t(l.tile_w) * per_plane * static_cast<size_t>(l.bytes);
      for (uint32_t x0 = 0; x0 < l.width; x0 += l.tile_w) {
        const uint32_t index =
            TIFFComputeTile(t.get(), x0, y0, 0, static_cast<uint16_t>(s));
        if (TIFFReadEncodedTile(t.get(), index, tile.data(),
                                static_cast<tmsize_t>(tile.size())) < 0)
          broken(c);
        const size_t at = size_t(x0) * per_plane * l.bytes;
        const size_t len = std::min(tile_stride, plane_stride - at);
        for (uint32_t r = 0; r < rows; ++r)
          std::memcpy(plane + plane_stride * r + at,
                      tile.data() + tile_stride * r, len);
      }
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t *src_row = band.data() + plane_stride * r;
      if (planes > 1) {
        // Planes to interleaved samples.
        for (int s = 0; s < planes; ++s) {
          const uint8_t *in = src_row + plane_bytes * static_cast<size_t>(s);
          for (uint32_t x = 0; x < l.width; ++x)
            std::memcpy(&wide[(size_t(x) * planes + s) * l.bytes],
                        in + size_t(x) * l.bytes, static_cast<size_t>(l.bytes));
        }
        src_row = wide.data();
      }
      to_8bit(src_row, row.data(), samples_row, l.bytes);
      rs.push_row(row.data());
    }
  }
  out.image = rs.finish();
  return true;
}

} // namespace pg
