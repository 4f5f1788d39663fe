// Writing through libvips on Linux: every format it saves that the fast
// path does not write. See system_codecs.h.
#include "system_codecs.h"

#include "codecs.h"
#include "exif.h"
#include "gif.h"
#include "quiet.h"
#include "vips_binding.h"

#include <cctype>
#include <cstring>

namespace pg {

namespace {

// The saver for a target's extension. libvips would take options from a
// name ("a.tif[profile=...]" reads a profile from any file), so it sees
// only a name made here: "x" and the extension, letters and digits alone.
// A saver that writes to a target is preferred, as libvips itself does:
// some formats (AVIF, PPM ...) have no other.
struct Saver {
  std::string name;
  bool to_target = false;
};

bool find_saver(Vips *v, const std::string &extension, Saver &out) {
  if (extension.size() < 2 || extension.size() > 16 || extension[0] != '.')
    return false;
  for (size_t i = 1; i < extension.size(); ++i)
    if (!std::islower(static_cast<unsigned char>(extension[i])) &&
        !std::isdigit(static_cast<unsigned char>(extension[i])))
      return false;
  const std::string probe = "x" + extension;
  allow_imagemagick(v, "VipsForeignSaveMagick", extension == ".bmp");
  v->error_clear();
  const char *name = v->find_save_target(probe.c_str());
  out.to_target = name != nullptr;
  if (!name)
    name = v->find_save_buffer(probe.c_str());
  v->error_clear();
  // libvips' own format needs a named file to seek in.
  if (!name || std::strstr(name, "SaveVips"))
    return false;
  out.name = name;
  return true;
}

// libvips' image of pixels (8-bit, 1 to 4 channels, `frames` stacked top
// to bottom) with their metadata.
VipsImage *image_of(Vips *v, const uint8_t *pixels, int width, int height,
                    int channels, const Metadata &meta, const Animation &anim) {
  v->error_clear();
  Ref<VipsImage> im(
      v, v->new_from_memory_copy(pixels,
                                 static_cast<size_t>(width) * height * channels,
                                 width, height, channels, VIPS_FORMAT_UCHAR));
  if (!im.get())
    throw Failure(kWriteFailed, v->error());
  // Bands from memory are "multiband" to libvips; savers that go by the
  // colour space would take a fourth band for colour rather than alpha
  // (GIF scrambles it, JPEG XL refuses it).
  VipsImage *typed = nullptr;
  if (v->copy(im.get(), &typed, "interpretation",
              channels <= 2 ? VIPS_INTERPRETATION_B_W
                            : VIPS_INTERPRETATION_sRGB,
              nullptr) != 0 ||
      !typed)
    throw Failure(kWriteFailed, v->error());
  im.reset(typed);
  if (!meta.icc.empty())
    v->set_blob_copy(im.get(), "icc-profile-data", meta.icc.data(),
                     meta.icc.size());
  if (!meta.exif.empty()) {
    std::vector<uint8_t> exif(6 + meta.exif.size());
    std::memcpy(exif.data(), "Exif\0\0", 6);
    std::memcpy(exif.data() + 6, meta.exif.data(), meta.exif.size());
    v->set_blob_copy(im.get(), "exif-data", exif.data(), exif.size());
  }
  if (!meta.xmp.empty())
    v->set_blob_copy(im.get(), "xmp-data", meta.xmp.data(), meta.xmp.size());
  if (anim.frames > 1) {
    v->set_int(im.get(), "page-height", height / anim.frames);
    v->set_array_int(im.get(), "delay", anim.delays.data(),
                     static_cast<int>(anim.delays.size()));
  }
  v->set_int(im.get(), "loop", anim.loop);
  return im.release();
}

// Saves pixels with a saver called by name and its options spelt out: WebP
// at the fast path's quality, every other format with its saver's
// defaults.
std::vector<uint8_t> save(Vips *v, const Saver &saver, const uint8_t *pixels,
                          int width, int height, int channels,
                          const Metadata &meta, const Animation &anim,
                          bool webp) {
  Ref<VipsImage> im(v,
                    image_of(v, pixels, width, height, channels, meta, anim));
  VipsBlob *blob = nullptr;
  int failed = 0;
  v->error_clear();
  if (saver.to_target) {
    Ref<VipsTarget> target(v, v->target_new_to_memory());
    if (!target.get())
      throw Failure(kWriteFailed, v->error());
    failed = webp
                 ? v->call(saver.name.c_str(), im.get(), target.get(), "Q", 90,
                           nullptr)
                 : v->call(saver.name.c_str(), im.get(), target.get(), nullptr);
    if (failed == 0)
      v->object_get(target.get(), "blob", &blob, nullptr);
  } else {
    failed =
        webp ? v->call(saver.name.c_str(), im.get(), &blob, "Q", 90, nullptr)
             : v->call(saver.name.c_str(), im.get(), &blob, nullptr);
  }
  if (failed != 0 || !blob) {
    if (blob)
      v->area_unref(reinterpret_cast<VipsArea *>(blob));
    throw Failure(kWriteFailed, v->error());
  }
  size_t len = 0;
  const auto *data = static_cast<const uint8_t *>(v->blob_get(blob, &len));
  std::vector<uint8_t> bytes;
  if (data)
    bytes.assign(data, data + len);
  v->area_unref(reinterpret_cast<VipsArea *>(blob));
  if (bytes.empty())
    throw Failure(kWriteFailed, "the encoder wrote nothing");
  return bytes;
}

// An animated GIF. libvips' GIF saver keeps every frame on the one before
// ("do not dispose") and makes unchanged pixels transparent, so a pixel
// that turns transparent shows the frame before it, and alpha comes out
// scrambled. Each frame is saved alone here, which libvips does right,
// with a palette of its own, and the frames put together (gif.h).
std::vector<uint8_t> gif_animation(Vips *v, const Saver &saver,
                                   const Image &img, const Animation &anim) {
  const int fh = img.height / anim.frames;
  const size_t frame_bytes = static_cast<size_t>(img.width) * fh * img.channels;
  std::vector<GifFrame> frames;
  for (int i = 0; i < anim.frames; ++i) {
    Animation one;
    one.loop = anim.loop;
    frames.push_back(
        gif_frame(save(v, saver, img.pixels.data() + frame_bytes * i, img.width,
                       fh, img.channels, Metadata(), one, false)));
  }
  return gif_join(frames, img.width, fh, anim);
}

} // namespace

bool system_keeps_animation(const std::string &extension) {
  return extension == ".gif" || extension == ".webp";
}

bool system_can_save(const std::string &extension, std::string &why) {
  QuietLibraries quiet;
  Vips *v = vips();
  if (!v->lib) {
    why = v->failure;
    return false;
  }
  Saver saver;
  if (!find_saver(v, extension, saver)) {
    why = "no encoder for " + extension + " files";
    return false;
  }
  return true;
}

std::vector<uint8_t> system_encode(const Image &img, const Metadata &meta_in,
                                   const std::string &extension,
                                   const Animation &anim) {
  QuietLibraries quiet;
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadOutputType, v->failure);
  Saver saver;
  if (!find_saver(v, extension, saver))
    throw Failure(kBadOutputType, "no encoder for " + extension + " files");
  if (extension == ".gif" && anim.frames > 1)
    return gif_animation(v, saver, img, anim);
  const Metadata meta = metadata_for(meta_in, img);
  std::vector<uint8_t> bytes =
      save(v, saver, img.pixels.data(), img.width, img.height, img.channels,
           meta, anim, extension == ".webp");
  // Metadata that libvips' savers leave out.
  if (extension == ".tif" || extension == ".tiff")
    tiff_add_exif(bytes, meta.exif);
  else if (extension == ".jxl")
    jxl_add_metadata(bytes, meta.exif, meta.xmp);
  return bytes;
}

} // namespace pg
