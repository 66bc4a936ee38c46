// The reference clock a pin hands its minidriver: platform time in 100 ns units.
#include <atomic>

#include "platform/kernel/Clock.h"
#include "platform/ks/PinStream.h"

namespace {

class PlatformReferenceClock final : public IKsReferenceClock {
  public:
    ULONG AddRef() override { return m_references.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG left = m_references.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    LONGLONG GetTime() override {
        // The platform clock does not go back; holding the latest reading keeps that true for
        // this interface whatever readers race on it.
        const LONGLONG now = kv::clock::Now100ns();
        LONGLONG latest = m_latest.load();
        while (now > latest && !m_latest.compare_exchange_weak(latest, now)) {
        }
        return now > latest ? now : latest;
    }
    LONGLONG GetPhysicalTime() override { return GetTime(); }
    LONGLONG GetResolution() override { return 1; }

  private:
    ~PlatformReferenceClock() = default;

    std::atomic<ULONG> m_references{1};
    std::atomic<LONGLONG> m_latest{0};
};

}  // namespace

NTSTATUS KsPinGetReferenceClockInterface(KSPIN* pin, PIKSREFERENCECLOCK* referenceClock) {
    if (referenceClock == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *referenceClock = nullptr;
    auto stream = kv::ks::detail::StreamOf(pin);
    if (!stream || !stream->HasClock()) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* clock = new (std::nothrow) PlatformReferenceClock();
    if (clock == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *referenceClock = clock;
    return STATUS_SUCCESS;
}
