// libvips for the general path on Linux, loaded at run time (dlopen) only
// when a file needs it, so that JPEG, PNG and WebP never pay for its
// start-up and its hundred-odd dependencies. libvips' own headers are
// included for their declarations alone: every entry point is typed from
// its declaration there, so a call that does not match the library fails
// to compile, and nothing links against the library.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pg {

struct Vips {
  void *lib = nullptr; // nullptr: not available, `failure` says why
  std::string failure;

  decltype(&::vips_init) init = nullptr;
  decltype(&::vips_error_buffer) error_buffer = nullptr;
  decltype(&::vips_error_clear) error_clear = nullptr;
  decltype(&::vips_cache_set_max) cache_set_max = nullptr;
  // Reading.
  decltype(&::vips_source_new_from_memory) source_new_from_memory = nullptr;
  decltype(&::vips_source_new_from_descriptor) source_new_from_descriptor =
      nullptr;
  decltype(&::vips_image_new_from_source) new_from_source = nullptr;
  decltype(&::vips_image_new_from_buffer) new_from_buffer = nullptr;
  decltype(&::vips_foreign_find_load_source) find_load_source = nullptr;
  decltype(&::vips_foreign_find_load_buffer) find_load_buffer = nullptr;
  decltype(&::vips_image_get_width) width = nullptr;
  decltype(&::vips_image_get_height) height = nullptr;
  decltype(&::vips_image_get_bands) bands = nullptr;
  decltype(&::vips_image_get_format) format = nullptr;
  decltype(&::vips_image_get_interpretation) interpretation = nullptr;
  decltype(&::vips_image_get_coding) coding = nullptr;
  decltype(&::vips_image_decode) decode = nullptr;
  decltype(&::vips_image_hasalpha) hasalpha = nullptr;
  decltype(&::vips_image_get_page_height) page_height = nullptr;
  decltype(&::vips_image_get_typeof) get_typeof = nullptr;
  decltype(&::vips_image_get_int) get_int = nullptr;
  decltype(&::vips_image_get_blob) get_blob = nullptr;
  decltype(&::vips_image_get_array_int) get_array_int = nullptr;
  decltype(&::vips_colourspace) colourspace = nullptr;
  decltype(&::vips_cast) cast = nullptr;
  decltype(&::vips_rshift_const1) rshift = nullptr;
  decltype(&::vips_extract_band) extract_band = nullptr;
  decltype(&::vips_region_new) region_new = nullptr;
  decltype(&::vips_region_fetch) region_fetch = nullptr;
  // Writing.
  decltype(&::vips_foreign_find_save_buffer) find_save_buffer = nullptr;
  decltype(&::vips_foreign_find_save_target) find_save_target = nullptr;
  decltype(&::vips_call) call = nullptr;
  decltype(&::vips_copy) copy = nullptr;
  decltype(&::vips_target_new_to_memory) target_new_to_memory = nullptr;
  decltype(&::vips_blob_get) blob_get = nullptr;
  decltype(&::vips_area_unref) area_unref = nullptr;
  decltype(&::vips_image_new_from_memory_copy) new_from_memory_copy = nullptr;
  decltype(&::vips_image_set_blob_copy) set_blob_copy = nullptr;
  decltype(&::vips_image_set_int) set_int = nullptr;
  decltype(&::vips_image_set_array_int) set_array_int = nullptr;
  // Optional: libvips before 8.13 cannot block operations.
  decltype(&::vips_operation_block_set) block = nullptr;
  // GLib's, which libvips brings.
  decltype(&::g_object_get) object_get = nullptr;
  decltype(&::g_object_unref) unref = nullptr;
  decltype(&::g_free) free = nullptr;

  // The reason for the failure of the last call. Callers clear the buffer
  // before each call whose failure they report, so that the text is that
  // call's alone and not what earlier calls left behind.
  std::string error() const;
};

// Loaded and started at most once per process, with its worker threads
// (and its quantiser's) kept within the run's thread count (environment.h);
// the process ends soon after anyway.
Vips *vips();

// Owns one object reference.
template <typename T> class Ref {
public:
  explicit Ref(Vips *v, T *p = nullptr) : v_(v), p_(p) {}
  ~Ref() { reset(nullptr); }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  T *get() const { return p_; }
  void reset(T *p) {
    if (p_)
      v_->unref(p_);
    p_ = p;
  }
  T *release() {
    T *p = p_;
    p_ = nullptr;
    return p;
  }

private:
  Vips *v_;
  T *p_;
};

// A blob field of the image (a profile, EXIF), empty when it has none.
std::vector<uint8_t> blob_field(Vips *v, VipsImage *im, const char *name);
int int_field(Vips *v, VipsImage *im, const char *name, int fallback);

// ImageMagick, which libvips uses for formats it lacks, hands some formats
// to external programs (its delegates); the tool must never run one. It is
// allowed only for BMP, which it reads and writes in-process.
void allow_imagemagick(Vips *v, const char *operation, bool allow);

// Whether a loader's or saver's name holds `part`, whatever the case.
bool names(const std::string &operation, const char *part);

} // namespace pg
