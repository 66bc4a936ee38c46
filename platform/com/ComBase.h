// The COM vocabulary of this platform: result codes, the interface identifiers every object
// answers, IUnknown and IClassFactory.
#pragma once

#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/kernel/NtTypes.h"

using HRESULT = std::int32_t;
using BOOL = int;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using UINT = unsigned int;
using LPVOID = void*;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCOLESTR = const WCHAR*;
using LPOLESTR = WCHAR*;

// TRUE and FALSE are the kernel's (BOOLEAN 1 and 0); they convert to BOOL.

#define STDMETHODCALLTYPE
// With STDMETHODCALLTYPE empty, STDMETHOD(Name)(args) becomes a plain virtual method returning
// HRESULT, and STDMETHOD_ lets the return type differ; no calling convention is attached on this
// platform.
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT

// Reinterprets the 32-bit pattern as signed, so every code with the top bit set, such as
// 0x80004005, becomes negative; SUCCEEDED and FAILED rely only on that sign.
constexpr HRESULT MakeHResult(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x8004F001);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
inline constexpr HRESULT VFW_E_NEED_OWNER = MakeHResult(0x80040231);

// S_FALSE (1) counts as success, so callers that must tell it from S_OK compare the value itself.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// A Win32 error code (ERROR_*) as a failure result; 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
    // Positive codes keep their low 16 bits under the 0x8007 prefix: ERROR_FILE_NOT_FOUND (2)
    // gives 0x80070002 and ERROR_MORE_DATA (234, 0xEA) gives 0x800700EA; zero and negative inputs
    // pass through unchanged.
    return error <= 0 ? static_cast<HRESULT>(error)
                      : MakeHResult((static_cast<std::uint32_t>(error) & 0xFFFF) | 0x80070000);
}
// A kernel status as a result: successes are S_OK, failures keep their code with the NT bit.
constexpr HRESULT HRESULT_FROM_NT(NTSTATUS status) {
    // Every non-negative status collapses to S_OK, so informational codes are lost; a negative
    // status keeps its bits with bit 28 added, e.g. 0xC0000001 becomes 0xD0000001.
    return status >= 0 ? S_OK : MakeHResult(static_cast<std::uint32_t>(status) | 0x10000000);
}

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

  protected:
    // Protected and non-virtual: an object cannot be deleted through an interface pointer, so its
    // lifetime ends only through its own Release.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) = 0;
    STDMETHOD(LockServer)(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};
