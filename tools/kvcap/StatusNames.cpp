/*
 * Turns NT status codes into text for the tool's reports. StatusName looks a code up in a fixed
 * table and falls back to the code's hex form. StatusText appends that hex form in parentheses
 * after the name.
 */
#include "tools/kvcap/StatusNames.h"

#include <cstdio>
#include <utility>

#include "tools/kvcap/Commands.h"

namespace kvcap {

std::string Hex32(unsigned long value) {
    char text[16];
    // Only the low 32 bits are printed, as eight upper-case hex digits with leading zeros, so
    // Hex32(1) gives "0x00000001" even where unsigned long is 64 bits wide.
    std::snprintf(text, sizeof(text), "0x%08lX", value & 0xFFFFFFFFul);
    return text;
}

std::string StatusName(NTSTATUS status) {
    // The table is built once, on the first call, and searched from the top; the first entry whose
    // code matches wins, so a duplicated code would always show its earlier name.
    static const std::pair<NTSTATUS, const char*> kNames[] = {
        {STATUS_SUCCESS, "STATUS_SUCCESS"},
        {STATUS_TIMEOUT, "STATUS_TIMEOUT"},
        {STATUS_PENDING, "STATUS_PENDING"},
        {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW"},
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
        {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
        {STATUS_IO_DEVICE_ERROR, "STATUS_IO_DEVICE_ERROR"},
        {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
        {STATUS_CANCELLED, "STATUS_CANCELLED"},
        {STATUS_NO_MATCH, "STATUS_NO_MATCH"},
        {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
        {STATUS_NOT_FOUND, "STATUS_NOT_FOUND"},
        {STATUS_DATA_ERROR, "STATUS_DATA_ERROR"},
        {STATUS_DEVICE_NOT_READY, "STATUS_DEVICE_NOT_READY"},
        {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE"},
        {STATUS_INVALID_BUFFER_SIZE, "STATUS_INVALID_BUFFER_SIZE"},
        {STATUS_OBJECT_TYPE_MISMATCH, "STATUS_OBJECT_TYPE_MISMATCH"},
        {STATUS_NO_MORE_ENTRIES, "STATUS_NO_MORE_ENTRIES"},
        {static_cast<NTSTATUS>(0xC000014D), "STATUS_REGISTRY_IO_FAILED"},
        {static_cast<NTSTATUS>(0xC00000B5), "STATUS_IO_TIMEOUT"},
    };
    for (const auto& [code, name] : kNames) {
        if (code == status) {
            return name;
        }
    }
    // For a code not in the table, StatusText shows the hex twice, as in "0x00000001
    // (0x00000001)".
    return Hex32(static_cast<ULONG>(status));
}

std::string StatusText(NTSTATUS status) {
    return StatusName(status) + " (" + Hex32(static_cast<ULONG>(status)) + ")";
}

}  // namespace kvcap
