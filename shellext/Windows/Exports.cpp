#include "Windows/ClassFactory.h"
#include "Windows/Guard.h"
#include "Windows/KelvaraShlExt.h"
#include "Windows/Module.h"
#include "Windows/Registration.h"

using namespace Halmora::ShellExt;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        attachModule(module);
    else if (reason == DLL_PROCESS_DETACH)
        detachModule();
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    return isModuleLocked() ? S_FALSE : S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID interfaceId, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_KelvaraShlExt)
        return CLASS_E_CLASSNOTAVAILABLE;

    return classFactory().QueryInterface(interfaceId, object);
}

STDAPI DllRegisterServer()
{
    return guarded(registerServer);
}

STDAPI DllUnregisterServer()
{
    return guarded(unregisterServer);
}
