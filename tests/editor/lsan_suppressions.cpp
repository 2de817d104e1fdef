// Fontconfig keeps its caches for the life of the process (text drawing loads them); they are
// not leaks of ours, so LeakSanitizer is told to pass over them in the editor test programs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
