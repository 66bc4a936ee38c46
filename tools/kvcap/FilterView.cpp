/*
 * Turns the kernel-streaming descriptors of a device's filters into JSON for the tool's commands.
 * FilterKind classifies a filter by its categories and by a reference GUID from the driver's own
 * family. PinJson walks a pin's mediums, its first framing item and its data ranges, handing each
 * range to RangeJson; FormatJson does the same for a format an intersection returned. Every
 * layout-specific read goes through AsLayout, so a record is viewed as a larger structure only
 * when its FormatSize covers it; otherwise only the common header fields are emitted. A fixed name
 * table turns known subtype GUIDs into short names and back.
 */
#include "tools/kvcap/FilterView.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ks/KsGuids.h"

namespace kvcap {

namespace {

// The driver's published GUID family {6F814BE9-9AF6-43CF-9249-C0xxxxxxxxxx}; bytes 13 and 14
// name what a GUID stands for.
constexpr GUID kDriverFamily = MakeGuid("{6F814BE9-9AF6-43CF-9249-C00000000000}");

// A GUID matches the family when Data1 to Data3 and the first three Data4 bytes agree and its last
// byte is 0x11; Data4[3] and Data4[4] are not compared. The use is Data4[5] as the high byte and
// Data4[6] as the low byte, so 0x00 and 0x0A give 0x000A. Any other GUID yields nullopt.
std::optional<USHORT> DriverGuidUse(const GUID& g) {
    if (g.Data1 != kDriverFamily.Data1 || g.Data2 != kDriverFamily.Data2 || g.Data3 != kDriverFamily.Data3 ||
        g.Data4[0] != kDriverFamily.Data4[0] || g.Data4[1] != kDriverFamily.Data4[1] ||
        g.Data4[2] != kDriverFamily.Data4[2] || g.Data4[7] != 0x11) {
        return std::nullopt;
    }
    return static_cast<USHORT>((g.Data4[5] << 8) | g.Data4[6]);
}

bool HasCategory(const KSFILTER_DESCRIPTOR& d, const GUID& category) {
    // A null Categories array counts as empty, whatever CategoriesCount says.
    for (ULONG i = 0; d.Categories != nullptr && i < d.CategoriesCount; ++i) {
        if (d.Categories[i] == category) {
            return true;
        }
    }
    return false;
}

// SubtypeName and ParseSubtype both search this table in order. The names are all uppercase, which
// ParseSubtype's uppercasing relies on.
const std::pair<const char*, GUID> kSubtypes[] = {
    {"YUY2", FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'))},
    {"UYVY", FourccSubtype(MAKEFOURCC('U', 'Y', 'V', 'Y'))},
    {"YV12", FourccSubtype(MAKEFOURCC('Y', 'V', '1', '2'))},
    {"NV12", FourccSubtype(MAKEFOURCC('N', 'V', '1', '2'))},
    {"Y41P", FourccSubtype(MAKEFOURCC('Y', '4', '1', 'P'))},
    {"YV24", FourccSubtype(MAKEFOURCC('Y', 'V', '2', '4'))},
    {"P010", FourccSubtype(MAKEFOURCC('P', '0', '1', '0'))},
    {"P210", FourccSubtype(MAKEFOURCC('P', '2', '1', '0'))},
    {"H264", FourccSubtype(MAKEFOURCC('H', '2', '6', '4'))},
    {"HEVC", FourccSubtype(MAKEFOURCC('H', 'E', 'V', 'C'))},
    {"X264", FourccSubtype(MAKEFOURCC('X', '2', '6', '4'))},
    {"X265", FourccSubtype(MAKEFOURCC('X', '2', '6', '5'))},
    {"XVID", FourccSubtype(MAKEFOURCC('X', 'V', 'I', 'D'))},
    {"RGB24", KSDATAFORMAT_SUBTYPE_RGB24},
    {"RGB32", KSDATAFORMAT_SUBTYPE_RGB32},
    {"PCM", KSDATAFORMAT_SUBTYPE_PCM},
    {"RAW8", KSDATAFORMAT_SUBTYPE_RAW8},
    {"NONE", KSDATAFORMAT_SUBTYPE_NONE},
};

const char* Communication(KSPIN_COMMUNICATION c) {
    switch (c) {
        case KSPIN_COMMUNICATION_NONE:
            return "none";
        case KSPIN_COMMUNICATION_SINK:
            return "sink";
        case KSPIN_COMMUNICATION_SOURCE:
            return "source";
        case KSPIN_COMMUNICATION_BOTH:
            return "both";
        case KSPIN_COMMUNICATION_BRIDGE:
            return "bridge";
    }
    // Reached for a communication value outside the five listed.
    return "unknown";
}

// A range or format read through its layout, only when its announced size holds that layout.
template <typename Layout>
const Layout* AsLayout(const KSDATAFORMAT& data) {
    return data.FormatSize >= sizeof(Layout) ? reinterpret_cast<const Layout*>(&data) : nullptr;
}

// Every range and format gets these four fields whatever its layout, even when its size is too
// small for any other field.
void AddTypes(Json& out, const KSDATAFORMAT& data) {
    out["major"] = kv::guid::ToString(data.MajorFormat);
    out["subtype"] = kv::guid::ToString(data.SubFormat);
    out["subtype_name"] = SubtypeName(data.SubFormat);
    out["specifier"] = kv::guid::ToString(data.Specifier);
}

void AddCaps(Json& out, const KS_VIDEO_STREAM_CONFIG_CAPS& caps) {
    out["standard"] = caps.VideoStandard;
    out["min_interval"] = caps.MinFrameInterval;
    out["max_interval"] = caps.MaxFrameInterval;
}

void AddBitmap(Json& out, const KS_BITMAPINFOHEADER& bmi) {
    out["width"] = bmi.biWidth;
    out["height"] = bmi.biHeight;
    out["bit_count"] = bmi.biBitCount;
}

}  // namespace

// The order decides the kind. Crossbar, tuner and TV-audio categories win first, then the driver's
// reference GUID, and only then the generic video or audio category. A filter with the video
// category and a reference GUID whose use is 0x000A is therefore "virtual-video", not
// "video-capture".
std::string FilterKind(const KSFILTER_DESCRIPTOR& d) {
    if (HasCategory(d, KSCATEGORY_CROSSBAR)) {
        return "crossbar";
    }
    if (HasCategory(d, KSCATEGORY_TVTUNER)) {
        return "tuner";
    }
    if (HasCategory(d, KSCATEGORY_TVAUDIO)) {
        return "tv-audio";
    }
    if (d.ReferenceGuid != nullptr) {
        // A reference GUID outside the driver family becomes 0, which no case matches, so the
        // category checks below decide.
        switch (DriverGuidUse(*d.ReferenceGuid).value_or(0)) {
            case 0x0002:
                return "video-capture";
            case 0x0003:
                return "audio-capture";
            case 0x000A:
                return "virtual-video";
            case 0x000B:
                return "virtual-audio";
            default:
                break;
        }
    }
    if (HasCategory(d, KSCATEGORY_VIDEO)) {
        return "video-capture";
    }
    return HasCategory(d, KSCATEGORY_AUDIO) ? "audio-capture" : "unknown";
}

Json GuidJson(const GUID* guid) {
    return guid == nullptr ? Json(nullptr) : Json(kv::guid::ToString(*guid));
}

std::string SubtypeName(const GUID& subtype) {
    for (const auto& [name, guid] : kSubtypes) {
        if (guid == subtype) {
            return name;
        }
    }
    // A subtype missing from the table falls back to its GUID string, so every subtype gets some
    // text.
    return kv::guid::ToString(subtype);
}

// Names match regardless of case, so "yuy2" and "YUY2" both give the YUY2 subtype. Anything else
// goes unchanged to kv::guid::Parse, and its result is returned.
std::optional<GUID> ParseSubtype(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const auto& [name, guid] : kSubtypes) {
        if (upper == name) {
            return guid;
        }
    }
    return kv::guid::Parse(text);
}

Json RangeJson(const KSDATARANGE& range) {
    Json out;
    AddTypes(out, range);
    out["format_size"] = range.FormatSize;
    // The specifier picks the layout. If FormatSize is too small for that layout, or the specifier
    // is none of these five, only the types and format_size are emitted.
    if (range.Specifier == FORMAT_VideoInfo) {
        if (const auto* r = AsLayout<KS_DATARANGE_VIDEO>(range)) {
            AddBitmap(out, r->VideoInfoHeader.bmiHeader);
            AddCaps(out, r->ConfigCaps);
            out["avg_interval"] = r->VideoInfoHeader.AvgTimePerFrame;
            out["size"] = r->VideoInfoHeader.bmiHeader.biSizeImage;
        }
    } else if (range.Specifier == FORMAT_VideoInfo2) {
        if (const auto* r = AsLayout<KS_DATARANGE_VIDEO2>(range)) {
            AddBitmap(out, r->VideoInfoHeader.bmiHeader);
            AddCaps(out, r->ConfigCaps);
            out["avg_interval"] = r->VideoInfoHeader.AvgTimePerFrame;
            out["size"] = r->VideoInfoHeader.bmiHeader.biSizeImage;
        }
    } else if (range.Specifier == FORMAT_MPEG2Video) {
        if (const auto* r = AsLayout<KS_DATARANGE_MPEG2_VIDEO>(range)) {
            AddBitmap(out, r->VideoInfoHeader.hdr.bmiHeader);
            AddCaps(out, r->ConfigCaps);
            out["avg_interval"] = r->VideoInfoHeader.hdr.AvgTimePerFrame;
            out["size"] = r->VideoInfoHeader.hdr.bmiHeader.biSizeImage;
        }
    } else if (range.Specifier == KSDATAFORMAT_SPECIFIER_VBI) {
        // VBI ranges take width and height from the config caps' input size, since they have no
        // bitmap header.
        if (const auto* r = AsLayout<KS_DATARANGE_VIDEO_VBI>(range)) {
            out["width"] = r->ConfigCaps.InputSize.cx;
            out["height"] = r->ConfigCaps.InputSize.cy;
            AddCaps(out, r->ConfigCaps);
            out["start_line"] = r->VBIInfoHeader.StartLine;
            out["end_line"] = r->VBIInfoHeader.EndLine;
            out["size"] = r->VBIInfoHeader.BufferSize;
        }
    } else if (range.Specifier == FORMAT_WaveFormatEx) {
        if (const auto* r = AsLayout<KSDATARANGE_AUDIO>(range)) {
            out["channels"] = r->MaximumChannels;
            out["bits"] = r->MaximumBitsPerSample;
            out["rate"] = r->MaximumSampleFrequency;
            // The minimum bits and rate appear only when they differ from the maximum. A range
            // fixed at 16 bits and 48000 Hz therefore shows just bits and rate.
            if (r->MinimumBitsPerSample != r->MaximumBitsPerSample) {
                out["min_bits"] = r->MinimumBitsPerSample;
            }
            if (r->MinimumSampleFrequency != r->MaximumSampleFrequency) {
                out["min_rate"] = r->MinimumSampleFrequency;
            }
        }
    }
    return out;
}

Json PinJson(ULONG id, const KSPIN_DESCRIPTOR_EX& pin) {
    const KSPIN_DESCRIPTOR& p = pin.PinDescriptor;
    Json out;
    out["id"] = id;
    // Any data flow other than KSPIN_DATAFLOW_OUT is reported as "in".
    out["direction"] = p.DataFlow == KSPIN_DATAFLOW_OUT ? "out" : "in";
    out["communication"] = Communication(p.Communication);
    out["category"] = GuidJson(p.Category);
    out["name"] = GuidJson(p.Name);
    out["possible"] = pin.InstancesPossible;
    out["necessary"] = pin.InstancesNecessary;
    Json mediums = Json::array();
    for (ULONG m = 0; p.Mediums != nullptr && m < p.MediumsCount; ++m) {
        mediums.push_back({{"set", kv::guid::ToString(p.Mediums[m].Set)}, {"id", p.Mediums[m].Id}});
    }
    out["mediums"] = std::move(mediums);
    // Only the first framing item is reported. A missing or empty framing list gives null.
    if (pin.AllocatorFraming != nullptr && pin.AllocatorFraming->CountItems > 0) {
        const KS_FRAMING_ITEM& item = pin.AllocatorFraming->FramingItem[0];
        out["framing"] = {{"frames", item.Frames}, {"frame_size", item.FramingRange.Range.MaxFrameSize}};
    } else {
        out["framing"] = nullptr;
    }
    Json ranges = Json::array();
    for (ULONG r = 0; p.DataRanges != nullptr && r < p.DataRangesCount; ++r) {
        // Null entries in the range array are skipped, so "ranges" can be shorter than
        // DataRangesCount.
        if (p.DataRanges[r] != nullptr) {
            ranges.push_back(RangeJson(*p.DataRanges[r]));
        }
    }
    out["ranges"] = std::move(ranges);
    return out;
}

// `size` bounds what may be read. A format that announces more bytes than the intersection
// returned gets only its types and format_size; for example, FormatSize 88 with size 72 stops
// here.
Json FormatJson(const KSDATAFORMAT& format, ULONG size) {
    Json out;
    AddTypes(out, format);
    out["format_size"] = format.FormatSize;
    if (format.FormatSize > size) {
        return out;
    }
    const KS_BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME average = 0;
    // Each branch tests the specifier first and then the layout size. A VideoInfo format too short
    // for its header falls through to the later branches, whose specifier tests all fail, so only
    // the common fields remain.
    if (const auto* f = format.Specifier == FORMAT_VideoInfo ? AsLayout<KS_DATAFORMAT_VIDEOINFOHEADER>(format)
                                                             : nullptr) {
        bmi = &f->VideoInfoHeader.bmiHeader;
        average = f->VideoInfoHeader.AvgTimePerFrame;
    } else if (const auto* f2 = format.Specifier == FORMAT_VideoInfo2
                                    ? AsLayout<KS_DATAFORMAT_VIDEOINFOHEADER2>(format)
                                    : nullptr) {
        bmi = &f2->VideoInfoHeader2.bmiHeader;
        average = f2->VideoInfoHeader2.AvgTimePerFrame;
        out["interlace_flags"] = f2->VideoInfoHeader2.dwInterlaceFlags;
    } else if (const auto* m = format.Specifier == FORMAT_MPEG2Video
                                   ? AsLayout<KS_DATAFORMAT_MPEG2VIDEO>(format)
                                   : nullptr) {
        bmi = &m->MpegVideoInfoHeader2.hdr.bmiHeader;
        average = m->MpegVideoInfoHeader2.hdr.AvgTimePerFrame;
        out["interlace_flags"] = m->MpegVideoInfoHeader2.hdr.dwInterlaceFlags;
        out["profile"] = m->MpegVideoInfoHeader2.dwProfile;
        out["level"] = m->MpegVideoInfoHeader2.dwLevel;
    }
    if (bmi != nullptr) {
        AddBitmap(out, *bmi);
        out["size_image"] = bmi->biSizeImage;
        out["avg_interval"] = average;
    } else if (format.Specifier == FORMAT_WaveFormatEx &&
               format.FormatSize >= sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        // The wave header is copied out from just past the KSDATAFORMAT header, so its fields are
        // read from an aligned local copy rather than in place.
        WAVEFORMATEX wave;
        std::memcpy(&wave, reinterpret_cast<const unsigned char*>(&format) + sizeof(KSDATAFORMAT),
                    sizeof(wave));
        out["channels"] = wave.nChannels;
        out["bits"] = wave.wBitsPerSample;
        out["rate"] = wave.nSamplesPerSec;
        out["block_align"] = wave.nBlockAlign;
        out["avg_bytes_per_sec"] = wave.nAvgBytesPerSec;
    } else if (const auto* v = format.Specifier == KSDATAFORMAT_SPECIFIER_VBI
                                   ? AsLayout<KS_DATAFORMAT_VBIINFOHEADER>(format)
                                   : nullptr) {
        out["start_line"] = v->VBIInfoHeader.StartLine;
        out["end_line"] = v->VBIInfoHeader.EndLine;
        out["buffer_size"] = v->VBIInfoHeader.BufferSize;
    }
    return out;
}

}  // namespace kvcap
