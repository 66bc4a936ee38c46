// Kernel handles. Every object handed out as a HANDLE (registry keys, thread handles) derives from
// HandleObject so that one ZwClose serves them all and a stale or foreign handle is refused.
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

using HANDLE = void*;

inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);

namespace kv {

class HandleObject {
  public:
    HandleObject();
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject();
    // Called once by ZwClose; the object deletes itself or drops its reference there.
    virtual NTSTATUS Close() = 0;
    // Handles are numbers that are never reused, so a stale handle can never name a newer object
    // that happens to live at the same address.
    HANDLE AsHandle() const { return m_handle; }
    // The live object behind a handle, or null for a closed or bogus handle.
    static HandleObject* FromHandle(HANDLE handle);
    // Withdraws the handle so that exactly one caller closes the object; null if already closed.
    static HandleObject* TakeForClose(HANDLE handle);

  private:
    HANDLE m_handle;
};

}  // namespace kv

NTSTATUS ZwClose(HANDLE handle);
