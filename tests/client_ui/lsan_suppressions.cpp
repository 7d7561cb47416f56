// Leak-checker suppressions for the interface tests: fontconfig keeps caches
// for the life of the process that it never frees, which the leak checker
// reports once Qt has laid out text. Only sanitizer builds read this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
