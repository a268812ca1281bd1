// What the client application and the updater agree on: the updater's verbs,
// the word that says what its credential is, and its exit codes, which are
// the whole answer of a run.
#pragma once

inline constexpr char kVerbCheck[] = "check";
inline constexpr char kVerbUpdate[] = "update";
inline constexpr char kModeCookie[] = "cookie";
inline constexpr char kModePassword[] = "password";

inline constexpr int EXIT_NOT_NEWER = 1;  // "check": the installer entry is not newer
inline constexpr int EXIT_NEWER = 2;      // "check": the installer entry is newer
inline constexpr int EXIT_UPDATED = 3;    // "update": every file replaced, OK pressed
inline constexpr int EXIT_FAILED = 4;     // anything else
