/*
 * Builds raw property requests for the compliance checks and judges the answers. Ask and AskWith
 * both fill a value buffer first with the request bytes and then with the caller's value, make one
 * synchronous IOCTL_KS_PROPERTY call, and return the status, returned count and buffer as an
 * Answer. Carries probes a filter with a set-support request, and Where builds the prefix for
 * failure text. Broken applies the dispatch rules to an Answer, given an access mask, a minimum
 * and a length. Lengths picks the buffer sizes each item is tried at, and Expect counts each check
 * and keeps the text of each one that fails.
 */
#include "tools/kvcap/ComplianceRequests.h"

#include <algorithm>
#include <cstring>

#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

// One request with `requestLength` request bytes (the KSPROPERTY, then `tail`) and a value buffer
// of `length` bytes that starts as a copy of the request.
Answer Ask(client::KsHandle handle, const GUID& set, ULONG id, ULONG flags, ULONG requestLength, ULONG length,
           const std::vector<std::uint8_t>& value) {
    // The request is zero-filled and never shorter than a KSPROPERTY, so the header copy fits even
    // when requestLength is smaller. Only requestLength bytes of it are passed to the driver.
    std::vector<std::uint8_t> request(std::max<ULONG>(requestLength, sizeof(KSPROPERTY)));
    const KSPROPERTY property{set, id, flags};
    std::memcpy(request.data(), &property, sizeof(property));
    Answer answer;
    answer.bytes.assign(length, 0);
    // Empty vectors may hold no storage at all: copy only what there is.
    if (const std::size_t head = std::min<std::size_t>(length, request.size()); head != 0) {
        std::memcpy(answer.bytes.data(), request.data(), head);
    }
    // `value` overwrites the front of the request copy. A 4-byte value in a 24-byte buffer
    // replaces only the first 4 bytes, and the other 20 keep the request bytes.
    if (const std::size_t given = std::min<std::size_t>(length, value.size()); given != 0) {
        std::memcpy(answer.bytes.data(), value.data(), given);
    }
    // A zero length sends a null output buffer rather than the data pointer of an empty vector.
    answer.status = client::KsSynchronousDeviceControl(
        handle, IOCTL_KS_PROPERTY, request.data(), requestLength, length == 0 ? nullptr : answer.bytes.data(),
        length, &answer.returned);
    return answer;
}

Answer AskWith(client::KsHandle handle, const std::vector<std::uint8_t>& request, ULONG length,
               const std::vector<std::uint8_t>& value) {
    Answer answer;
    answer.bytes.assign(length, 0);
    if (const std::size_t head = std::min<std::size_t>(length, request.size()); head != 0) {
        std::memcpy(answer.bytes.data(), request.data(), head);
    }
    if (const std::size_t given = std::min<std::size_t>(length, value.size()); given != 0) {
        std::memcpy(answer.bytes.data(), value.data(), given);
    }
    answer.status = client::KsSynchronousDeviceControl(
        handle, IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()),
        length == 0 ? nullptr : answer.bytes.data(), length, &answer.returned);
    return answer;
}

// An unopened filter is rejected without a request. Otherwise any success status of a set-support
// request counts as carrying the set.
bool Carries(const PropFilter& filter, const GUID& set, ULONG id) {
    return filter.handle != client::kInvalidKsHandle &&
           NT_SUCCESS(SendProperty(filter.handle, set, id, KSPROPERTY_TYPE_SETSUPPORT, 0).status);
}

std::string Where(const PropFilter& filter, const char* set, ULONG id, const char* op, ULONG length) {
    return "filter " + std::to_string(filter.index) + " " + set + " " + std::to_string(id) + " " + op +
           " at " + std::to_string(length) + " bytes: ";
}

// The dispatch rules every answer keeps; empty when it does.
std::string Broken(ULONG flags, ULONG access, ULONG minimum, ULONG length, const Answer& answer) {
    // This rule comes first for every request type: a success may never report more bytes than the
    // buffer holds.
    if (NT_SUCCESS(answer.status) && answer.returned > length) {
        return "returned " + std::to_string(answer.returned) + " bytes";
    }
    if (flags == kSupport) {
        // Without a buffer, basic support must answer STATUS_BUFFER_OVERFLOW. A buffer shorter
        // than a description passes with any status. At a description's size or above, the request
        // must succeed.
        if (length == 0 && answer.status != STATUS_BUFFER_OVERFLOW) {
            return "basic support without a buffer answered " + StatusText(answer.status);
        }
        if (length >= sizeof(KSPROPERTY_DESCRIPTION) && !NT_SUCCESS(answer.status)) {
            return "basic support answered " + StatusText(answer.status);
        }
        return "";
    }
    // A direction outside `access`, such as Get on an item that only allows Set, must be refused
    // with STATUS_INVALID_DEVICE_REQUEST.
    if ((access & flags) == 0) {
        return answer.status == STATUS_INVALID_DEVICE_REQUEST
                   ? ""
                   : "an absent direction answered " + StatusText(answer.status);
    }
    // A buffer below the minimum must answer STATUS_BUFFER_TOO_SMALL and report exactly the
    // minimum. With minimum 4 and length 2, only that status with returned 4 passes.
    if (length < minimum && (answer.status != STATUS_BUFFER_TOO_SMALL || answer.returned != minimum)) {
        return "a short buffer answered " + StatusText(answer.status) + " needing " +
               std::to_string(answer.returned);
    }
    return "";
}

std::vector<ULONG> Lengths(ULONG minimum) {
    // Minimum 4 gives 0,3,4,5,4096. With minimum 0 the minus-one entry is skipped so the value
    // cannot wrap, and sort plus unique drops the repeated 0, giving 0,1,4096.
    std::vector<ULONG> lengths = {0, minimum, minimum + 1, kLarge};
    if (minimum > 0) {
        lengths.push_back(minimum - 1);
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

void Expect(GroupResult& result, bool holds, const std::string& what) {
    ++result.checks;
    if (!holds) {
        result.failures.push_back(what);
    }
}

}  // namespace kvcap
