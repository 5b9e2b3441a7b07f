#include "Windows/ClassFactory.h"

#include "Windows/Guard.h"
#include "Windows/KelvaraShlExt.h"
#include "Windows/Module.h"

namespace Halmora::ShellExt {
namespace {

class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID interfaceId, void** object) noexcept override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (interfaceId != IID_IUnknown && interfaceId != IID_IClassFactory)
            return E_NOINTERFACE;

        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    // The object is never freed, so these answer as if the DLL held one reference and the caller another.
    STDMETHODIMP_(ULONG) AddRef() noexcept override
    {
        lockModule();
        return 2;
    }

    STDMETHODIMP_(ULONG) Release() noexcept override
    {
        unlockModule();
        return 1;
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) noexcept override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;

        return guarded([&] { return CKelvaraShlExt::create(interfaceId, object); });
    }

    STDMETHODIMP LockServer(BOOL lock) noexcept override
    {
        if (lock)
            lockModule();
        else
            unlockModule();
        return S_OK;
    }
};

constinit ClassFactory theFactory;

} // namespace

IClassFactory& classFactory()
{
    return theFactory;
}

} // namespace Halmora::ShellExt
