// Loading COM server modules and creating objects through the registry: a module is a shared
// library exporting DllMain, DllGetClassObject, DllCanUnloadNow and, for registration,
// DllRegisterServer / DllUnregisterServer. Creation finds the module of a CLSID under
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 (default value: the module's path).
#pragma once

#include <string>

#include "platform/com/ClassFactory.h"

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// The exported entry points, as the loader looks them up.
using PFN_DllMain = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();

// Exported with C linkage and default visibility from a module.
#define KV_COM_EXPORT extern "C" __attribute__((visibility("default")))

// Loads a module (once per path; a second load of the same file answers the same instance) and
// calls its DllMain for process attach. Null with `*hr` set when the file cannot be loaded
// (CO_E_DLLNOTFOUND) or lacks DllGetClassObject (CO_E_ERRORINDLL). The module stays loaded until
// CoFreeUnusedLibraries finds it unused.
HINSTANCE CoLoadLibrary(const std::string& path, HRESULT* hr);
// Loads a module for the caller's own use (DllMain as above on the first load): counted, and never
// unloaded by CoFreeUnusedLibraries while the caller holds it. Null when it cannot be loaded.
HINSTANCE LoadLibraryA(const char* path);
// Drops one LoadLibraryA hold; the module is unloaded when nothing holds it and it answers
// DllCanUnloadNow with S_OK (or exports no DllCanUnloadNow).
BOOL FreeLibrary(HINSTANCE instance);
// The full path of a loaded module; 0 when `instance` is not one (else the length written, without
// terminator, cut to `size` - 1).
DWORD GetModuleFileNameA(HINSTANCE instance, char* fileName, DWORD size);
// The module's export `name`, or null.
void* GetProcAddress(HINSTANCE instance, const char* name);

// The class object of a registered CLSID: REGDB_E_CLASSNOTREG when the store has no
// InprocServer32 for it, the load failure, or the module's DllGetClassObject result.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
// Creates an instance of a registered class, aggregated by `outer` when given.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// Unloads every module loaded by CoLoadLibrary whose DllCanUnloadNow answers S_OK (DllMain gets
// process detach first).
void CoFreeUnusedLibraries();

// Kept for servers that initialise COM around their registration; this platform needs no
// per-thread set-up.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
