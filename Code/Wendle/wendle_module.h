// The library's count of live objects and server locks: what
// DllCanUnloadNow answers from. The control and the class factory each
// hold one while they live, and so does every LockServer(true).
#pragma once

void WendleModuleAddRef();
void WendleModuleRelease();
// No object and no lock of the library is left.
bool WendleModuleUnused();

// One count, held from construction to destruction.
class WendleModuleRef {
 public:
  WendleModuleRef() { WendleModuleAddRef(); }
  ~WendleModuleRef() { WendleModuleRelease(); }
  WendleModuleRef(const WendleModuleRef&) = delete;
  WendleModuleRef& operator=(const WendleModuleRef&) = delete;
};
