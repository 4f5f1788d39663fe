// No tests here: the leak checker's suppressions for the whole unit test
// program, which may define them only once.
//
// Tests that open a display reach the X and font libraries, which keep
// caches until the process ends; their leak reports would bury the
// program's own.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libXft.so\n";
}
