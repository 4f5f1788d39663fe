// Libraries print to standard error on their own: libjxl its trace lines,
// GLib and libvips their warnings, libtiff and libheif theirs. The tool's
// report is one line, the last of which the program shows, so while such a
// library works its output goes nowhere. One implementation per system.
#pragma once

namespace pg {

// Standard error leads nowhere while one of these is alive, and back to
// where it led before once it ends. Nests.
class QuietLibraries {
public:
  QuietLibraries();
  ~QuietLibraries();
  QuietLibraries(const QuietLibraries &) = delete;
  QuietLibraries &operator=(const QuietLibraries &) = delete;

private:
  int saved_ = -1;
};

} // namespace pg
