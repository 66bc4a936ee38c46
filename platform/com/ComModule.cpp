// Module loading with dlopen and object creation through HKEY_CLASSES_ROOT.
#include "platform/com/ComModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/ClassesRoot.h"
#include "platform/com/PropertyPage.h"
#include "platform/registry/ValueName.h"

// One entry per loaded library, owned by g_modules; the HINSTANCE handed to callers is a raw
// pointer to it and stays valid until UnloadIfUnused erases the entry.
struct HINSTANCE__ {
    std::string path;  // canonical
    void* library = nullptr;
    PFN_DllMain dllMain = nullptr;
    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
    // Only LoadLibraryA raises it and FreeLibrary lowers it; while it is above zero the module is
    // never unloaded.
    int explicitHolds = 0;  // LoadLibraryA calls not yet freed
};

namespace {

// Recursive: a module's DllMain and entry points may call back into the loader.
std::recursive_mutex g_modulesLock;
std::vector<std::unique_ptr<HINSTANCE__>> g_modules;

template <typename Function>
Function Export(void* library, const char* name) {
    // dlsym answers an object pointer; copying its bytes into the function pointer avoids a direct
    // cast between the two kinds, and a missing export yields null.
    void* symbol = dlsym(library, name);
    Function function = nullptr;
    static_assert(sizeof(function) == sizeof(symbol));
    std::memcpy(&function, &symbol, sizeof(function));
    return function;
}

HINSTANCE Load(const std::string& path, HRESULT* hr) {
    std::error_code error;
    // Canonical paths let different spellings of one file share an entry; when either step reports
    // an error, the path as given becomes the key.
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    const std::string key = error ? path : canonical.string();
    std::lock_guard guard(g_modulesLock);
    for (const auto& module : g_modules) {
        if (module->path == key) {
            *hr = S_OK;
            return module.get();
        }
    }
    // RTLD_NOW resolves every symbol at once, so unresolved references fail the load here;
    // RTLD_LOCAL keeps the module's symbols out of the global lookup scope.
    void* library = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    auto module = std::make_unique<HINSTANCE__>();
    module->path = key;
    module->library = library;
    module->dllMain = Export<PFN_DllMain>(library, "DllMain");
    module->getClassObject = Export<PFN_DllGetClassObject>(library, "DllGetClassObject");
    module->canUnloadNow = Export<PFN_DllCanUnloadNow>(library, "DllCanUnloadNow");
    if (!module->getClassObject) {
        dlclose(library);
        *hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    HINSTANCE instance = module.get();
    // The entry is published before DllMain runs so that loader calls the module makes during
    // attach, such as GetProcAddress, find it as known; a FALSE answer removes it again.
    g_modules.push_back(std::move(module));
    if (instance->dllMain && !instance->dllMain(instance, DLL_PROCESS_ATTACH, nullptr)) {
        g_modules.pop_back();
        dlclose(library);
        *hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    *hr = S_OK;
    return instance;
}

bool Known(HINSTANCE instance) {
    return std::any_of(g_modules.begin(), g_modules.end(),
                       [instance](const auto& module) { return module.get() == instance; });
}

// Unloads the module at `index` when nothing holds it and it agrees; under the lock.
void UnloadIfUnused(size_t index) {
    HINSTANCE module = g_modules[index].get();
    // A module that exports no DllCanUnloadNow is treated as agreeing.
    if (module->explicitHolds > 0 || (module->canUnloadNow && module->canUnloadNow() != S_OK)) {
        return;
    }
    if (module->dllMain) {
        module->dllMain(module, DLL_PROCESS_DETACH, nullptr);
    }
    // The library handle is copied out because erase destroys the entry; DllMain sees detach while
    // the entry still exists, and dlclose comes last.
    void* library = module->library;
    g_modules.erase(g_modules.begin() + static_cast<std::ptrdiff_t>(index));
    dlclose(library);
}

}  // namespace

HINSTANCE CoLoadLibrary(const std::string& path, HRESULT* hr) {
    HRESULT ignored = S_OK;
    return Load(path, hr ? hr : &ignored);
}

HINSTANCE LoadLibraryA(const char* path) {
    if (!path) {
        return nullptr;
    }
    // Holding the lock across Load and the increment keeps CoFreeUnusedLibraries from unloading
    // the module in between; the mutex is recursive, so Load locking again does not deadlock.
    std::lock_guard guard(g_modulesLock);
    HRESULT hr = S_OK;
    HINSTANCE instance = Load(path, &hr);
    if (instance) {
        ++instance->explicitHolds;
    }
    return instance;
}

BOOL FreeLibrary(HINSTANCE instance) {
    std::lock_guard guard(g_modulesLock);
    // A module loaded only through CoLoadLibrary or CoGetClassObject has no holds, so FreeLibrary
    // answers FALSE for it.
    if (!instance || !Known(instance) || instance->explicitHolds == 0) {
        return FALSE;
    }
    --instance->explicitHolds;
    for (size_t i = 0; i < g_modules.size(); ++i) {
        if (g_modules[i].get() == instance) {
            UnloadIfUnused(i);
            break;
        }
    }
    return TRUE;
}

DWORD GetModuleFileNameA(HINSTANCE instance, char* fileName, DWORD size) {
    std::lock_guard guard(g_modulesLock);
    if (!instance || !fileName || size == 0 || !Known(instance)) {
        return 0;
    }
    const std::string& path = instance->path;
    // Truncates to size - 1 bytes to leave room for the terminator: a 20-character path with size
    // 8 writes 7 characters and returns 7.
    const DWORD length = std::min<DWORD>(static_cast<DWORD>(path.size()), size - 1);
    std::memcpy(fileName, path.data(), length);
    fileName[length] = '\0';
    return length;
}

void* GetProcAddress(HINSTANCE instance, const char* name) {
    std::lock_guard guard(g_modulesLock);
    if (!instance || !name || !Known(instance)) {
        return nullptr;
    }
    return dlsym(instance->library, name);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*reserved*/, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if ((context & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    const std::string text = kv::guid::ToString(clsid);
    // ToString gives upper-case hex in braces, so the key has the form
    // CLSID\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\InprocServer32.
    const std::u16string key = u"CLSID\\" + std::u16string(text.begin(), text.end()) + u"\\InprocServer32";
    std::u16string serverPath;
    if (!kv::com::ReadClassesString(key, u"", serverPath) || serverPath.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    const auto path = kv::registry::ToUtf8(serverPath);
    if (!path) {
        return REGDB_E_READREGDB;
    }
    // The lock stays held through DllGetClassObject, so no other thread can unload the module
    // while it answers.
    std::lock_guard guard(g_modulesLock);
    HRESULT hr = S_OK;
    HINSTANCE module = Load(*path, &hr);
    if (!module) {
        return hr;
    }
    return module->getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    void* object = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &object);
    if (FAILED(hr)) {
        return hr;
    }
    auto* factory = static_cast<IClassFactory*>(object);
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard guard(g_modulesLock);
    // Walks backward so erasing entry i leaves the unvisited lower indices in place.
    for (size_t i = g_modules.size(); i-- > 0;) {
        UnloadIfUnused(i);
    }
}

HRESULT CoInitialize(LPVOID /*reserved*/) {
    return S_OK;
}

void CoUninitialize() {}

LPVOID CoTaskMemAlloc(SIZE_T size) {
    // A zero-byte request is raised to one byte so that a successful call gives a non-null pointer
    // rather than whatever malloc(0) returns.
    return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID memory) {
    std::free(memory);
}
