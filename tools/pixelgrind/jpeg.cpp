// JPEG through libjpeg(-turbo): the reader, which shrinks in the DCT and
// resizes while the rows come in, and the writer.
#include "codecs.h"

#include "exif.h"
#include "files.h"
#include "resample.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>

#if defined(__linux__)
// libjpeg takes its large blocks (a progressive image's coefficients, 38 MB
// for 12 megapixels) from these two, which the shared library calls
// through its symbol table so that a program may supply them. Backed by
// large pages where the system allows, the first touch of those blocks
// costs a fault per 2 MB instead of one per 4 KB: a fifth of the CPU time
// of a progressive JPEG went to the kernel handing out small pages.
extern "C" void *jpeg_get_large(j_common_ptr, size_t n) {
  void *p = std::malloc(n);
  if (p && n >= (size_t(4) << 20))
    pg::prefer_large_pages(p, n);
  return p;
}

extern "C" void jpeg_free_large(j_common_ptr, void *p, size_t) { std::free(p); }
#endif

namespace pg {

namespace {

// libjpeg reports fatal errors through a callback that must not return: it
// jumps back to the setjmp of the call that started the codec, with the
// message kept here. mgr comes first, so that libjpeg's pointer to it is
// ours too.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr c) {
  auto *e = reinterpret_cast<JpegError *>(c->err);
  c->err->format_message(c, e->message);
  longjmp(e->jump, 1);
}

constexpr const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";

// ---------------------------------------------------------------- reading

// jpeg_fail jumps back into decode_jpeg_rows. Everything that needs freeing
// lives in JpegDecoder, outside the frames the jump skips.
//
// libjpeg warns of corrupt data and goes on, filling what it could not
// decode with grey: a cut file, or a header that claims more than its data
// holds, would come out as a grey image. Such warnings are failures. Those
// left alone leave every pixel as the file codes it: an unknown JFIF
// version or Adobe transform code, a broken ICC marker (the profile is
// then dropped), and bytes between two segments, which some cameras write
// after a complete image.
void jpeg_warn(j_common_ptr c, int level) {
  if (level >= 0)
    return; // a trace message
  switch (c->err->msg_code) {
  case JWRN_JFIF_MAJOR:
  case JWRN_ADOBE_XFORM:
  case JWRN_BOGUS_ICC:
  case JWRN_EXTRANEOUS_DATA:
    return;
  default:
    jpeg_fail(c);
  }
}

// Hostile files can hold thousands of tiny progressive scans; real ones
// have about ten.
void jpeg_progress(j_common_ptr c) {
  if (c->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > 500) {
    auto *e = reinterpret_cast<JpegError *>(c->err);
    std::snprintf(e->message, sizeof e->message, "too many scans");
    longjmp(e->jump, 1);
  }
}

// Compressed data comes from the source a slice at a time. At the end of
// the source libjpeg gets an end-of-image marker and a warning, as with
// jpeg_mem_src, which jpeg_warn turns into a failure.
constexpr size_t kSlice = 64 * 1024;

struct JpegInput {
  jpeg_source_mgr mgr; // first, so that libjpeg's pointer to it is ours
  ByteSource *src = nullptr;
  uint64_t pos = 0;
  std::vector<uint8_t> buf;
  std::string failure; // the source's own reason, when reading failed
};

void jpeg_init_source(j_decompress_ptr) {}

boolean jpeg_fill(j_decompress_ptr c) {
  auto *in = reinterpret_cast<JpegInput *>(c->src);
  size_t n = 0;
  bool failed = false;
  try {
    n = in->src->read_at(in->buf.data(), in->buf.size(), in->pos);
  } catch (const Failure &f) {
    in->failure = f.what();
    failed = true;
  }
  if (failed) {
    auto *e = reinterpret_cast<JpegError *>(c->err);
    std::snprintf(e->message, sizeof e->message, "%s", in->failure.c_str());
    longjmp(e->jump, 1);
  }
  if (n == 0) {
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    WARNMS(c, JWRN_JPEG_EOF);
    in->mgr.next_input_byte = kEnd;
    in->mgr.bytes_in_buffer = 2;
    return TRUE;
  }
  in->pos += n;
  in->mgr.next_input_byte = in->buf.data();
  in->mgr.bytes_in_buffer = n;
  return TRUE;
}

void jpeg_skip(j_decompress_ptr c, long n) {
  auto *in = reinterpret_cast<JpegInput *>(c->src);
  if (n <= 0)
    return;
  const size_t k = static_cast<size_t>(n);
  if (k <= in->mgr.bytes_in_buffer) {
    in->mgr.next_input_byte += k;
    in->mgr.bytes_in_buffer -= k;
    return;
  }
  // Past what is buffered: no need to read what is skipped.
  in->pos = std::min<uint64_t>(in->src->size(),
                               in->pos + (k - in->mgr.bytes_in_buffer));
  in->mgr.bytes_in_buffer = 0;
  in->mgr.next_input_byte = in->buf.data();
}

void jpeg_term_source(j_decompress_ptr) {}

void jpeg_stream_src(j_decompress_ptr c, JpegInput &in, ByteSource &src) {
  in.src = &src;
  in.buf.resize(kSlice);
  in.mgr.init_source = jpeg_init_source;
  in.mgr.fill_input_buffer = jpeg_fill;
  in.mgr.skip_input_data = jpeg_skip;
  in.mgr.resync_to_restart = jpeg_resync_to_restart;
  in.mgr.term_source = jpeg_term_source;
  in.mgr.bytes_in_buffer = 0;
  in.mgr.next_input_byte = nullptr;
  c->src = &in.mgr;
}

// What libjpeg keeps for a whole image besides its row buffers: the DCT
// coefficients of every block, when the image comes in several scans
// (progressive, or one component per scan). Shrinking in the DCT does not
// make them smaller.
uint64_t jpeg_coefficient_bytes(j_decompress_ptr c) {
  if (!jpeg_has_multiple_scans(c))
    return 0;
  uint64_t blocks = 0;
  for (int i = 0; i < c->num_components; ++i) {
    const jpeg_component_info &comp = c->comp_info[i];
    // Padded to whole MCUs, as libjpeg allocates them.
    const uint64_t bw = (comp.width_in_blocks + comp.h_samp_factor - 1) /
                        comp.h_samp_factor * comp.h_samp_factor;
    const uint64_t bh = (comp.height_in_blocks + comp.v_samp_factor - 1) /
                        comp.v_samp_factor * comp.v_samp_factor;
    blocks += bw * bh;
  }
  return blocks * sizeof(JBLOCK);
}

struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegInput input;
  jpeg_progress_mgr progress;
  bool created = false;
  std::unique_ptr<Resampler> rs;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> rgb;
  cmsHPROFILE cmyk_profile = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  unsigned char *icc = nullptr;
  std::string failure;
  int failure_code = kBadSource;
  ~JpegDecoder() {
    if (transform)
      cmsDeleteTransform(transform);
    if (cmyk_profile)
      cmsCloseProfile(cmyk_profile);
    if (srgb)
      cmsCloseProfile(srgb);
    std::free(icc);
    if (created)
      jpeg_destroy_decompress(&cinfo);
  }
};

// Picks the DCT scale M/8: the smallest that still leaves the decoded image
// at least twice the target on both axes, so that the Lanczos filter does
// the last step and keeps its quality. Only 1/8, 1/4 and 1/2 have SIMD
// inverse DCTs in libjpeg-turbo; the other eighths decode slower than the
// full size does.
int pick_jpeg_scale(int w, int h, const Plan &p) {
  static const int kScales[] = {1, 2, 4, 8};
  for (int m : kScales) {
    const long sw = (static_cast<long>(w) * m + 7) / 8;
    const long sh = (static_cast<long>(h) * m + 7) / 8;
    if (sw >= 2L * p.width && sh >= 2L * p.height)
      return m;
  }
  return 8;
}

void cmyk_to_rgb(JpegDecoder &d, const uint8_t *in, uint8_t *out, int n) {
  if (d.transform) {
    cmsDoTransform(d.transform, in, out, static_cast<cmsUInt32Number>(n));
    return;
  }
  // No profile: the usual inverted CMYK of Adobe's writers, or plain CMYK.
  const bool inverted = d.cinfo.saw_Adobe_marker;
  for (int x = 0; x < n; ++x) {
    int c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[3 * x] = static_cast<uint8_t>((c * k + 127) / 255);
    out[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    out[3 * x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

// Runs libjpeg; returns false after a libjpeg error (message in d.err).
bool decode_jpeg_rows(JpegDecoder &d, ByteSource &src, const Planner &plan,
                      Decoded &out, const Limits &limits) {
  jpeg_decompress_struct &ci = d.cinfo;
  ci.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = jpeg_fail;
  d.err.mgr.emit_message = jpeg_warn;
  if (setjmp(d.err.jump))
    return false;
  jpeg_create_decompress(&ci);
  d.created = true;
  d.progress.progress_monitor = jpeg_progress;
  ci.progress = &d.progress;
  jpeg_stream_src(&ci, d.input, src);
  jpeg_save_markers(&ci, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&ci, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&ci, TRUE);

  const int w = static_cast<int>(ci.image_width);
  const int h = static_cast<int>(ci.image_height);
  try {
    check_size(w, h, limits.max_pixels);
  } catch (const Failure &f) {
    d.failure = f.what();
    return false;
  }
  for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && out.meta.exif.empty() &&
        m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      out.meta.exif = exif_tiff(m->data, m->data_length);
    else if (m->marker == JPEG_APP0 + 1 && out.meta.xmp.empty() &&
             m->data_length > sizeof kXmpId &&
             std::memcmp(m->data, kXmpId, sizeof kXmpId) == 0)
      out.meta.xmp.assign(reinterpret_cast<const char *>(m->data) +
                              sizeof kXmpId,
                          m->data_length - sizeof kXmpId);
  }
  unsigned int icc_len = 0;
  if (jpeg_read_icc_profile(&ci, &d.icc, &icc_len) && d.icc)
    out.meta.icc.assign(d.icc, d.icc + icc_len);

  Header hd;
  hd.width = w;
  hd.height = h;
  hd.orientation = exif_orientation(out.meta.exif);
  hd.decoder_bytes = jpeg_coefficient_bytes(&ci);
  out.orientation = hd.orientation;
  // A backstop behind the budget's check: libjpeg refuses to allocate
  // more than this rather than swap to a temporary file, which it cannot.
  ci.mem->max_memory_to_use =
      static_cast<long>(std::min<uint64_t>(limits.memory_bytes, LONG_MAX));
  Plan p;
  try {
    p = checked_plan(plan, hd);
  } catch (const Failure &f) {
    d.failure = f.what();
    d.failure_code = f.code;
    return false;
  }

  int channels = 3;
  bool cmyk = false;
  switch (ci.jpeg_color_space) {
  case JCS_GRAYSCALE:
    ci.out_color_space = JCS_GRAYSCALE;
    channels = 1;
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    ci.out_color_space = JCS_CMYK;
    cmyk = true;
    break;
  default:
    ci.out_color_space = JCS_RGB;
    break;
  }
  if (cmyk) {
    char cs[5];
    if (std::strcmp(icc_colour_space(out.meta.icc, cs), "CMYK") == 0) {
      d.cmyk_profile = cmsOpenProfileFromMem(
          out.meta.icc.data(),
          static_cast<cmsUInt32Number>(out.meta.icc.size()));
      d.srgb = cmsCreate_sRGBProfile();
      if (d.cmyk_profile && d.srgb)
        d.transform = cmsCreateTransform(
            d.cmyk_profile, ci.saw_Adobe_marker ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
            d.srgb, TYPE_RGB_8, icc_rendering_intent(out.meta.icc), 0);
    }
    // The pixels leave in sRGB: the CMYK profile no longer describes them.
    out.meta.icc.clear();
  }
  const int m = pick_jpeg_scale(w, h, p);
  ci.scale_num = static_cast<unsigned>(m);
  ci.scale_denom = 8;
  jpeg_start_decompress(&ci);

  const int ow = static_cast<int>(ci.output_width);
  const int oh = static_cast<int>(ci.output_height);
  const int comps = ci.output_components;
  d.rs.reset(new Resampler(ow, oh, channels, p.width, p.height,
                           Resampler::Threads::Auto, w * m / 8.0, h * m / 8.0));
  d.rs->set_row_sink(out.on_row, out.rows_only && out.orientation == 1);
  const int batch = std::max(1, ci.rec_outbuf_height);
  const size_t stride = static_cast<size_t>(ow) * comps;
  d.rows.resize(stride * batch);
  if (cmyk)
    d.rgb.resize(static_cast<size_t>(ow) * 3);
  JSAMPROW ptrs[16];
  for (int i = 0; i < batch && i < 16; ++i)
    ptrs[i] = d.rows.data() + stride * i;
  while (ci.output_scanline < ci.output_height) {
    if (cmyk) {
      const int got = static_cast<int>(jpeg_read_scanlines(
          &ci, ptrs, static_cast<JDIMENSION>(std::min(batch, 16))));
      for (int i = 0; i < got; ++i) {
        cmyk_to_rgb(d, ptrs[i], d.rgb.data(), ow);
        d.rs->push_row(d.rgb.data());
      }
      continue;
    }
    // Straight into the resampler's batch: no copy of the rows.
    int room = 16;
    uint8_t *space = d.rs->row_space(room);
    JSAMPROW into[16];
    for (int i = 0; i < room; ++i)
      into[i] = space + stride * i;
    d.rs->push_written(static_cast<int>(
        jpeg_read_scanlines(&ci, into, static_cast<JDIMENSION>(room))));
  }
  jpeg_finish_decompress(&ci);
  return true;
}

// ---------------------------------------------------------------- writing

// The compressed bytes go into a vector the encoder owns. jpeg_mem_dest
// would not do: it frees its buffer when it grows and tells the caller the
// new one only at the end, so an encoder given up half-way (the source
// turned out cut while rows were streaming into it) holds a pointer to
// freed memory, and nothing owns the buffer in use.
struct JpegOutput {
  jpeg_destination_mgr mgr; // first, so that libjpeg's pointer to it is ours
  std::vector<uint8_t> bytes;
  size_t first = 64 * 1024; // the buffer's size to start with
};

void jpeg_init_destination(j_compress_ptr c) {
  auto *out = reinterpret_cast<JpegOutput *>(c->dest);
  bool failed = false;
  try {
    out->bytes.resize(out->first);
  } catch (const std::bad_alloc &) {
    failed = true;
  }
  if (failed)
    ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
  out->mgr.next_output_byte = out->bytes.data();
  out->mgr.free_in_buffer = out->bytes.size();
}

// Called when the buffer is full: it doubles.
boolean jpeg_empty_output(j_compress_ptr c) {
  auto *out = reinterpret_cast<JpegOutput *>(c->dest);
  const size_t used = out->bytes.size();
  bool failed = false;
  try {
    out->bytes.resize(used * 2);
  } catch (const std::bad_alloc &) {
    failed = true;
  }
  if (failed)
    ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
  out->mgr.next_output_byte = out->bytes.data() + used;
  out->mgr.free_in_buffer = out->bytes.size() - used;
  return TRUE;
}

void jpeg_term_destination(j_compress_ptr c) {
  auto *out = reinterpret_cast<JpegOutput *>(c->dest);
  out->bytes.resize(out->bytes.size() - out->mgr.free_in_buffer);
}

void jpeg_vector_dest(j_compress_ptr c, JpegOutput &out) {
  out.mgr.init_destination = jpeg_init_destination;
  out.mgr.empty_output_buffer = jpeg_empty_output;
  out.mgr.term_destination = jpeg_term_destination;
  out.mgr.next_output_byte = nullptr;
  out.mgr.free_in_buffer = 0;
  c->dest = &out.mgr;
}

} // namespace

struct JpegEncoder {
  jpeg_compress_struct cinfo;
  JpegError err;
  JpegOutput output;
  bool created = false;
  ~JpegEncoder() {
    if (created)
      jpeg_destroy_compress(&cinfo);
  }
};

namespace {

constexpr size_t kMaxMarker = 65533;

// Set-up and headers; false after a libjpeg error (message in e.err).
bool start_jpeg(JpegEncoder &e, int width, int height, int channels,
                const Metadata &meta) {
  jpeg_compress_struct &ci = e.cinfo;
  ci.err = jpeg_std_error(&e.err.mgr);
  e.err.mgr.error_exit = jpeg_fail;
  if (setjmp(e.err.jump))
    return false;
  jpeg_create_compress(&ci);
  e.created = true;
  // Photographs at quality 90 take 0.03-0.1 bytes a sample: an eighth of
  // a byte rarely needs a doubling, and the copies that come with one,
  // where starting small would take five (the buffer is zeroed, so
  // starting far larger would cost its pages instead).
  e.output.first = std::max<size_t>(64 * 1024, static_cast<size_t>(width) *
                                                   height * channels / 8);
  jpeg_vector_dest(&ci, e.output);
  ci.image_width = static_cast<JDIMENSION>(width);
  ci.image_height = static_cast<JDIMENSION>(height);
  ci.input_components = channels;
  ci.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 90, TRUE);
  // Full-resolution chroma: at this quality, halving it costs more than
  // the quantiser does on fine, saturated detail (3 dB on a fundus
  // photograph's red vessels at 200 px), for a fifth more bytes.
  ci.comp_info[0].h_samp_factor = 1;
  ci.comp_info[0].v_samp_factor = 1;
  // libjpeg's standard Huffman tables: optimised ones take a second pass
  // over a buffer of every coefficient (12 MB of fresh pages for 1920x1080)
  // for 4-8% smaller files.
  ci.optimize_coding = FALSE;
  jpeg_start_compress(&ci, TRUE);
  if (!meta.exif.empty() && meta.exif.size() + 6 <= kMaxMarker) {
    std::vector<uint8_t> app1(6 + meta.exif.size());
    std::memcpy(app1.data(), "Exif\0\0", 6);
    std::memcpy(app1.data() + 6, meta.exif.data(), meta.exif.size());
    jpeg_write_marker(&ci, JPEG_APP0 + 1, app1.data(),
                      static_cast<unsigned>(app1.size()));
  }
  if (!meta.xmp.empty() && meta.xmp.size() + sizeof kXmpId <= kMaxMarker) {
    std::vector<uint8_t> app1(sizeof kXmpId + meta.xmp.size());
    std::memcpy(app1.data(), kXmpId, sizeof kXmpId);
    std::memcpy(app1.data() + sizeof kXmpId, meta.xmp.data(), meta.xmp.size());
    jpeg_write_marker(&ci, JPEG_APP0 + 1, app1.data(),
                      static_cast<unsigned>(app1.size()));
  }
  if (!meta.icc.empty())
    jpeg_write_icc_profile(&ci, meta.icc.data(),
                           static_cast<unsigned>(meta.icc.size()));
  return true;
}

bool write_jpeg_rows(JpegEncoder &e, const uint8_t *rows, size_t stride,
                     int n) {
  if (setjmp(e.err.jump))
    return false;
  for (int i = 0; i < n; ++i) {
    JSAMPROW row = const_cast<JSAMPROW>(rows + stride * i);
    jpeg_write_scanlines(&e.cinfo, &row, 1);
  }
  return true;
}

bool finish_jpeg(JpegEncoder &e) {
  if (setjmp(e.err.jump))
    return false;
  jpeg_finish_compress(&e.cinfo);
  return true;
}

[[noreturn]] void encoder_failed(const JpegEncoder &e) {
  throw Failure(kWriteFailed, std::string("JPEG encoder: ") + e.err.message);
}

} // namespace

void decode_jpeg(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits) {
  JpegDecoder d;
  d.err.message[0] = 0;
  if (!decode_jpeg_rows(d, src, plan, out, limits)) {
    if (!d.failure.empty())
      throw Failure(d.failure_code, d.failure);
    if (!d.input.failure.empty())
      throw Failure(kBadSource, d.input.failure);
    throw Failure(kBadSource, std::string("JPEG: ") + d.err.message);
  }
  out.image = d.rs->finish();
}

JpegWriter::JpegWriter(int width, int height, int channels,
                       const Metadata &meta)
    : e_(new JpegEncoder), stride_(static_cast<size_t>(width) * channels) {
  e_->err.message[0] = 0;
  if (!start_jpeg(*e_, width, height, channels, meta))
    encoder_failed(*e_);
}

JpegWriter::~JpegWriter() = default;

void JpegWriter::write_rows(const uint8_t *rows, int n) {
  if (!write_jpeg_rows(*e_, rows, stride_, n))
    encoder_failed(*e_);
}

std::vector<uint8_t> JpegWriter::finish() {
  if (!finish_jpeg(*e_))
    encoder_failed(*e_);
  return std::move(e_->output.bytes);
}

std::vector<uint8_t> encode_jpeg(const Image &img, const Metadata &meta) {
  JpegWriter w(img.width, img.height, img.channels, metadata_for(meta, img));
  w.write_rows(img.pixels.data(), img.height);
  return w.finish();
}

} // namespace pg
