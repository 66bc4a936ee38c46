// How the tool reads what the host shows of a device's filters: the kind of a filter, its pins,
// their ranges and the formats negotiation produces, as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/ks/FilterHost.h"

namespace kvcap {

using Json = nlohmann::ordered_json;

// "video-capture", "audio-capture", "virtual-video", "virtual-audio", "crossbar", "tuner",
// "tv-audio", or "unknown".
std::string FilterKind(const KSFILTER_DESCRIPTOR& descriptor);

// A GUID in registry string form, or null.
Json GuidJson(const GUID* guid);

// One data range: its types and, by layout, its sizes, standards, intervals or audio limits.
// Only as many bytes as FormatSize announces are read.
Json RangeJson(const KSDATARANGE& range);
// One pin of an open filter, ranges included.
Json PinJson(ULONG id, const KSPIN_DESCRIPTOR_EX& pin);
// One format produced by an intersection (`size` bytes).
Json FormatJson(const KSDATAFORMAT& format, ULONG size);

// The readable subtype name (YUY2, RGB32, PCM, RAW8, ...) or the GUID string.
std::string SubtypeName(const GUID& subtype);
// A subtype given by name or as a GUID string.
std::optional<GUID> ParseSubtype(const std::string& text);

}  // namespace kvcap
