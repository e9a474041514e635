#pragma once
// A heap COM object implementing one interface: its reference count and QueryInterface. It starts with
// one reference, its creator's, and deletes itself when the last one goes. Single-threaded use only.
#include <windows.h>

#include <unknwn.h>

namespace vt::webview2 {

template <typename Interface, const IID& interfaceId> class ComObject : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interfaceId)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual ~ComObject() = default;

  private:
    ULONG references_ = 1;
};

} // namespace vt::webview2
