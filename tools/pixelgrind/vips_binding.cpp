/*
 * Opens libvips at run time, resolves its entry points into one table of typed function pointers,
 * and starts it for the rest of the program. The first call of `vips()` runs `load`, which sets
 * the environment, opens the library, resolves the symbols and initialises it, in that order. The
 * outcome is kept for the whole process: a null `lib` means failure, with the reason in `failure`.
 * The remaining functions call through the table, so they need a successful load first, except
 * `Vips::error`, which also copes with an unfilled one.
 */
#include "vips_binding.h"

#include "environment.h"
#include "files.h"

#include <cctype>

namespace pg {

namespace {

// `F` is deduced from the field, so the cast gives the symbol the type declared for it in `Vips`.
template <typename F> bool sym(Vips &v, F &f, const char *name) {
  f = reinterpret_cast<F>(library_symbol(v.lib, name));
  if (!f)
    v.failure = std::string("libvips lacks ") + name;
  return f != nullptr;
}

bool load(Vips &v, int threads) {
  // Its worker threads and those of the OpenMP runtime its quantiser
  // brings (read when the library loads), within the run's own number;
  // OpenMP's idle threads sleep rather than spin, which burnt a fifth of
  // the CPU time of a GIF written.
  const std::string n = std::to_string(threads);
  set_environment("VIPS_CONCURRENCY", n.c_str());
  set_environment("OMP_NUM_THREADS", n.c_str());
  set_environment("OMP_WAIT_POLICY", "PASSIVE");
  std::string why;
  v.lib = open_libvips(why);
  if (!v.lib) {
    v.failure = "libvips is not available: " + why;
    return false;
  }
  // The chain stops at the first symbol not found, so `failure` names that one and the fields
  // after it stay null.
  if (!(sym(v, v.init, "vips_init") &&
        sym(v, v.error_buffer, "vips_error_buffer") &&
        sym(v, v.error_clear, "vips_error_clear") &&
        sym(v, v.cache_set_max, "vips_cache_set_max") &&
        sym(v, v.source_new_from_memory, "vips_source_new_from_memory") &&
        sym(v, v.source_new_from_descriptor,
            "vips_source_new_from_descriptor") &&
        sym(v, v.new_from_source, "vips_image_new_from_source") &&
        sym(v, v.new_from_buffer, "vips_image_new_from_buffer") &&
        sym(v, v.find_load_source, "vips_foreign_find_load_source") &&
        sym(v, v.find_load_buffer, "vips_foreign_find_load_buffer") &&
        sym(v, v.width, "vips_image_get_width") &&
        sym(v, v.height, "vips_image_get_height") &&
        sym(v, v.bands, "vips_image_get_bands") &&
        sym(v, v.format, "vips_image_get_format") &&
        sym(v, v.interpretation, "vips_image_get_interpretation") &&
        sym(v, v.coding, "vips_image_get_coding") &&
        sym(v, v.decode, "vips_image_decode") &&
        sym(v, v.hasalpha, "vips_image_hasalpha") &&
        sym(v, v.page_height, "vips_image_get_page_height") &&
        sym(v, v.get_typeof, "vips_image_get_typeof") &&
        sym(v, v.get_int, "vips_image_get_int") &&
        sym(v, v.get_blob, "vips_image_get_blob") &&
        sym(v, v.get_array_int, "vips_image_get_array_int") &&
        sym(v, v.colourspace, "vips_colourspace") &&
        sym(v, v.cast, "vips_cast") && sym(v, v.rshift, "vips_rshift_const1") &&
        sym(v, v.extract_band, "vips_extract_band") &&
        sym(v, v.region_new, "vips_region_new") &&
        sym(v, v.region_fetch, "vips_region_fetch") &&
        sym(v, v.find_save_buffer, "vips_foreign_find_save_buffer") &&
        sym(v, v.find_save_target, "vips_foreign_find_save_target") &&
        sym(v, v.call, "vips_call") && sym(v, v.copy, "vips_copy") &&
        sym(v, v.target_new_to_memory, "vips_target_new_to_memory") &&
        sym(v, v.blob_get, "vips_blob_get") &&
        sym(v, v.area_unref, "vips_area_unref") &&
        sym(v, v.new_from_memory_copy, "vips_image_new_from_memory_copy") &&
        sym(v, v.set_blob_copy, "vips_image_set_blob_copy") &&
        sym(v, v.set_int, "vips_image_set_int") &&
        sym(v, v.set_array_int, "vips_image_set_array_int") &&
        sym(v, v.object_get, "g_object_get") &&
        sym(v, v.unref, "g_object_unref") && sym(v, v.free, "g_free")))
    return false;
  // Looked up without `sym`, so that its absence neither sets `failure` nor ends the load.
  v.block = reinterpret_cast<decltype(v.block)>(
      library_symbol(v.lib, "vips_operation_block_set"));
  // Its warnings would add lines to our one-line reports.
  set_environment("VIPS_WARNING", "0");

  // Nonzero means failure; `error_buffer` is already resolved here, so the library's own reason
  // can be added.
  if (v.init("pixelGrind") != 0) {
    v.failure = std::string("libvips does not start: ") + v.error_buffer();
    return false;
  }
  // One image a run: operations are never asked for twice, and a cache
  // would only hold on to their buffers.
  v.cache_set_max(0);
  return true;
}

} // namespace

// Gives one line: "a\nb\n" loses its last newline and becomes "a b".
std::string Vips::error() const {
  std::string e = error_buffer ? error_buffer() : "";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' '))
    e.pop_back();
  for (char &c : e)
    if (c == '\n')
      c = ' ';
  return e.empty() ? "libvips failed" : e;
}

Vips *vips() {
  static Vips *v = [] {
    Vips *p = new Vips();
    // Clears `lib` even when the library opened but a later step failed, so callers need to test
    // only that field. A failed load is not tried again.
    if (!load(*p, environment().threads))
      p->lib = nullptr;
    return p;
  }();
  return v;
}

std::vector<uint8_t> blob_field(Vips *v, VipsImage *im, const char *name) {
  const void *data = nullptr;
  size_t len = 0;
  // The type is 0 for a field the image lacks, which skips a getter that would add to the error
  // buffer.
  if (!v->get_typeof(im, name) || v->get_blob(im, name, &data, &len) != 0 ||
      !data)
    return {};
  const auto *b = static_cast<const uint8_t *>(data);
  // Copied, because the image keeps ownership of the blob.
  return std::vector<uint8_t>(b, b + len);
}

int int_field(Vips *v, VipsImage *im, const char *name, int fallback) {
  int value = fallback;
  if (v->get_typeof(im, name) && v->get_int(im, name, &value) == 0)
    return value;
  // Not `value`, so a failed read gives the fallback whatever the getter did.
  return fallback;
}

// libvips' flag says whether to block, hence the inversion. Without the optional symbol this does
// nothing.
void allow_imagemagick(Vips *v, const char *operation, bool allow) {
  if (v->block)
    v->block(operation, allow ? FALSE : TRUE);
}

// Only `operation` is lower-cased, so `part` must be given in lower case: "magick" is found in
// "VipsForeignLoadMagick".
bool names(const std::string &operation, const char *part) {
  std::string l = operation;
  for (char &c : l)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An empty `part` matches every name.
  return l.find(part) != std::string::npos;
}

} // namespace pg
