/*
 * Makes the class factory only for the control's CLSID. The factory creates controls and refuses
 * aggregation, and LockServer raises or lowers the library count. The factory and each control
 * hold a WendleModuleRef while they live, so WendleCanUnloadNow answers S_OK only when none is
 * left and no lock is held.
 */
#include "Wendle/wendle_server.h"

#include <new>

#include "Wendle/wendle_ctrl.h"
#include "Wendle/wendle_ids.h"
#include "Wendle/wendle_module.h"

using namespace platform::com;

namespace {

class CWendleFactory final : public UnknownOf<IClassFactory, IID_IClassFactory> {
 public:
  CWendleFactory() = default;

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An outer object cannot be given: the control has no aggregation support.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* ctrl = new (std::nothrow) CWendleCtrl();
    if (!ctrl) return E_OUTOFMEMORY;
    // When QueryInterface fails it adds no reference, so the Release below is the last one and
    // deletes the control.
    const HRESULT hr = ctrl->QueryInterface(iid, out);
    ctrl->Release();  // the creator's reference; QueryInterface holds the page's
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      WendleModuleAddRef();
    else
      WendleModuleRelease();
    return S_OK;
  }

 private:
  ~CWendleFactory() override = default;
  WendleModuleRef module_;
};

}  // namespace

HRESULT WendleGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The property page has no frame to be shown in here: only the control
  // is made.
  if (clsid != wendle::CLSID_Wendle) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) CWendleFactory();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  // As with the control: on failure this deletes the factory, and on success the caller's
  // reference keeps it.
  factory->Release();
  return hr;
}

HRESULT WendleCanUnloadNow() { return WendleModuleUnused() ? S_OK : S_FALSE; }
