// A component object of the platform layers: one interface, an interlocked reference count, and
// QueryInterface answering IUnknown and the interface's own identifier. The object frees itself
// when the last reference goes.
#pragma once

#include "platform/com.h"

namespace platform {

template <class Interface>
class ComObject : public Interface {
public:
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG Release() override
    {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~ComObject() = default;
    HRESULT query(REFIID riid, const IID& own, void** object)
    {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != own) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    volatile LONG references_ = 1;
};

} // namespace platform
