// What the sanitizers are told about Qt, which is not built with them: the
// caches Qt and fontconfig keep for the life of the process (LeakSanitizer)
// and the synchronisation inside Qt's own thread pool, invisible to
// ThreadSanitizer. Only Qt's, its X platform's (with the D-Bus library it
// talks to the desktop through, and the GLib main loop whose wake-up
// descriptor Qt's D-Bus thread shares) and fontconfig's libraries are named. The
// runtimes read these at start, so no environment has to carry them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libqoffscreen.so\n"
         "leak:libqxcb.so\n"
         "leak:libQt6XcbQpa.so\n"
         "leak:libxcb.so\n"
         "leak:libX11.so\n"
         "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n"
         "race:libqoffscreen.so\n"
         "race:libqxcb.so\n"
         "race:libQt6XcbQpa.so\n"
         "race:libxcb.so\n"
         "race:libQt6DBus.so\n"
         "race:libdbus-1.so\n"
         "race:libglib-2.0.so\n"
         "race:libfontconfig.so\n";
}
