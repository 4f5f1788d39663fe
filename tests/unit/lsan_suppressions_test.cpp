// No tests here: the leak checker's suppressions for the whole unit test
// program, which may define them only once.
//
// Tests that build windows with text displays open the X display, and
// fontconfig keeps its caches until the process ends; those reports say
// nothing about the program.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
