/*
 * Counts the library's live objects and server locks in one atomic; zero means unloadable.
 */
#include "Wendle/wendle_module.h"

#include <atomic>

namespace {

std::atomic<long> g_moduleRefs{0};

}  // namespace

void WendleModuleAddRef() { ++g_moduleRefs; }
void WendleModuleRelease() { --g_moduleRefs; }
bool WendleModuleUnused() { return g_moduleRefs.load() == 0; }
