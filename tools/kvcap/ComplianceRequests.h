// The requests and rules the compliance checks share: one request with its answer, the dispatch
// rules every answer keeps, the buffer lengths an item is tried at, and a check's bookkeeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kvcap/ComplianceChecks.h"

namespace kvcap {

inline constexpr ULONG kLarge = 4096;
inline constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
inline constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
inline constexpr ULONG kSupport = KSPROPERTY_TYPE_BASICSUPPORT;

struct Answer {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    std::vector<std::uint8_t> bytes;
};
// One request with `requestLength` request bytes (the KSPROPERTY, then zeros) and a value buffer of
// `length` bytes that starts as a copy of the request, then of `value`.
Answer Ask(kv::ks::client::KsHandle handle, const GUID& set, ULONG id, ULONG flags, ULONG requestLength,
           ULONG length, const std::vector<std::uint8_t>& value = {});
// The same with the caller's own request bytes (a node request, say).
Answer AskWith(kv::ks::client::KsHandle handle, const std::vector<std::uint8_t>& request, ULONG length,
               const std::vector<std::uint8_t>& value = {});

// Whether the filter carries `set` (and answers for its item `id`).
bool Carries(const PropFilter& filter, const GUID& set, ULONG id);
// "filter N SET ID OP at LENGTH bytes: ".
std::string Where(const PropFilter& filter, const char* set, ULONG id, const char* op, ULONG length);
// The dispatch rules every answer keeps; empty when it does.
std::string Broken(ULONG flags, ULONG access, ULONG minimum, ULONG length, const Answer& answer);
// 0, minimum - 1, minimum, minimum + 1 and a large length, each once.
std::vector<ULONG> Lengths(ULONG minimum);
void Expect(GroupResult& result, bool holds, const std::string& what);

}  // namespace kvcap
