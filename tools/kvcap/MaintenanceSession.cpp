/*
 * Holds one started device and sends the driver's register-access operations to it one at a time.
 * Each operation is turned into an Outcome that names the step and tells a refusal by the driver,
 * a model without the chip and a failed bus transfer apart. Start must come first, because Run and
 * BoardMemoryKey use the device it stores, and Close merges the device's close with the outcome so
 * far. The EEPROM is reached through a cursor: SeekEeprom rewinds it and reads words to move
 * forward, and ReadEepromWords reads on from there.
 */
#include "tools/kvcap/MaintenanceSession.h"

#include <cstring>

#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// Written through the cursor operation, this word only rewinds the cursor.
constexpr ULONG kEepromRewind = 0x94518780;

}  // namespace

Outcome MaintenanceSession::Start(const GlobalOptions& options) {
    Outcome failure;
    m_device = StartedDevice::Start(options, failure);
    return m_device ? m_device->StartOutcome() : failure;
}

// Two statuses are checked: the call's own, then access.Status for the transfer the driver made. A
// transfer status of STATUS_NOT_SUPPORTED is told apart as a missing chip.
Outcome MaintenanceSession::Run(KV_REGISTER_ACCESS& access, const std::string& what) {
    const NTSTATUS status = m_device->Module().RegisterAccess(m_device->Device(), &access);
    if (!NT_SUCCESS(status)) {
        return Outcome::Failed(status, what + ": the driver refused the operation: " + StatusText(status));
    }
    if (access.Status == STATUS_NOT_SUPPORTED) {
        return Outcome::NotSupported(what + ": this model has no such chip; nothing was sent");
    }
    if (!NT_SUCCESS(access.Status)) {
        return Outcome::Failed(access.Status, what + ": a transfer on the board's bus failed (" +
                                                  StatusText(access.Status) + ")");
    }
    return Outcome::Success();
}

Outcome MaintenanceSession::Run(KV_REGISTER_OPERATION operation, const std::string& what, ULONG word,
                                LONG* result) {
    KV_REGISTER_ACCESS access{};
    access.Operation = operation;
    access.Word = word;
    Outcome outcome = Run(access, what);
    if (outcome.Ok() && result != nullptr) {
        *result = access.Result;
    }
    return outcome;
}

Outcome MaintenanceSession::SeekEeprom(ULONG address) {
    Outcome outcome = Run(KvWriteEepromAtCursor, "eeprom: rewinding the cursor", kEepromRewind);
    // Moves forward by reading and discarding words. Address 0x10 costs four reads (0x00 to 0x0C),
    // and address 0 costs none after the rewind.
    for (ULONG skipped = 0; outcome.Ok() && skipped < address / 4; ++skipped) {
        outcome = Run(KvReadEepromAtCursor, "eeprom read at " + Hex(4 * skipped, 2));
    }
    return outcome;
}

Outcome MaintenanceSession::ReadEepromWords(ULONG address, ULONG count, std::vector<ULONG>& words) {
    for (ULONG i = 0; i < count; ++i) {
        LONG value = 0;
        Outcome outcome = Run(KvReadEepromAtCursor, "eeprom read at " + Hex(address + 4 * i, 2), 0, &value);
        if (!outcome.Ok()) {
            return outcome;
        }
        words.push_back(static_cast<ULONG>(value));
    }
    return Outcome::Success();
}

// QueryDevice calls the lambda for each setting, and the one named
// CustomDebugBoardMemoryWriteKeyProperty with values gives Values[0]. When no setting matches, the
// optional stays empty, and RunBoardMemoryWrite reports that.
std::optional<ULONG> MaintenanceSession::BoardMemoryKey() const {
    std::optional<ULONG> key;
    m_device->Module().QueryDevice(
        m_device->Device(), nullptr,
        [](const KV_SETTING_VIEW* view, void* context) {
            if (view->Values != nullptr &&
                std::strcmp(view->Name, "CustomDebugBoardMemoryWriteKeyProperty") == 0) {
                *static_cast<std::optional<ULONG>*>(context) = static_cast<ULONG>(view->Values[0]);
            }
        },
        &key);
    return key;
}

Outcome MaintenanceSession::Close(Outcome outcome) {
    // When Start never made a device there is nothing to close, and the outcome returns as given.
    return m_device ? FirstFailure(std::move(outcome), m_device->Close()) : outcome;
}

}  // namespace kvcap
