// Under the leak checker: fontconfig, which Qt loads to draw text, keeps a
// cache it never frees. That is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
