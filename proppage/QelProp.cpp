// QELPROP.AX: the COM server of the capture filters' custom property interface handler and their
// property page. The class table is in the order the server has always listed its classes.
#include "platform/com/ComModule.h"
#include "platform/ui/Resources.h"
#include "proppage/CustomPropertyHandler.h"
#include "proppage/CustomPropertyPage.h"
#include "proppage/PageLayout.h"

CFactoryTemplate g_Templates[] = {
    {u"ICustomProperty", &CUSTOM_PROPSETID, CCustomPropertyInterfaceHandler::CreateInstance, nullptr,
     nullptr},
    {u"CCustomPropertyPage", &CLSID_CustomPropertyPage, CCustomPropertyPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

KV_COM_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        ServerSetInstance(instance);
        RegisterModuleResources(instance, &kv::proppage::PageResources());
    } else if (reason == DLL_PROCESS_DETACH) {
        RegisterModuleResources(instance, nullptr);
    }
    return TRUE;
}

KV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return ServerGetClassObject(clsid, riid, ppv);
}

KV_COM_EXPORT HRESULT DllCanUnloadNow() {
    return ServerCanUnloadNow();
}

KV_COM_EXPORT HRESULT DllRegisterServer() {
    return ServerRegister(true);
}

KV_COM_EXPORT HRESULT DllUnregisterServer() {
    return ServerRegister(false);
}
