// kvcap capture: pins created with negotiated formats and run through the client calls, their
// buffers written to files, one record per buffer and a summary per pin.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "driver/streaming/DroppedFramesProperty.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"
#include "tools/kvcap/CaptureCommand.h"
#include "tools/kvcap/CaptureControls.h"
#include "tools/kvcap/CaptureCost.h"
#include "tools/kvcap/CaptureStream.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// Without a buffer for this long the device has stopped delivering.
constexpr auto kStallLimit = std::chrono::seconds(5);

std::atomic<bool> g_interrupted{false};

// Only stores the flag, so Ctrl-C ends the capture at the next 5 ms poll in Run and the stop,
// close and file-finishing steps in RunCapture still run.
extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

// Issues a synchronous property GET on the pin and yields nothing on any non-success status or on
// a reply shorter than the struct, so a caller never sees a partly filled value.
std::optional<KSPROPERTY_DROPPEDFRAMES_CURRENT_S> ReadDroppedFrames(client::KsHandle pin) {
    KSPROPERTY request{PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, KSPROPERTY_TYPE_GET};
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S value{};
    ULONG returned = 0;
    if (client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), &value,
                                           sizeof(value), &returned) != STATUS_SUCCESS ||
        returned < sizeof(value)) {
        return std::nullopt;
    }
    return value;
}

// Only the four listed bits are named, always in this order; other bits are left out. For example,
// flags holding TIMEVALID and DATADISCONTINUITY give ["discontinuity", "timevalid"].
Json FlagNames(ULONG flags) {
    Json names = Json::array();
    const std::pair<ULONG, const char*> known[] = {
        {KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT, "splicepoint"},
        {KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, "discontinuity"},
        {KSSTREAM_HEADER_OPTIONSF_TIMEVALID, "timevalid"},
        {KSSTREAM_HEADER_OPTIONSF_DURATIONVALID, "durationvalid"},
    };
    for (const auto& [bit, name] : known) {
        if ((flags & bit) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

// An empty value becomes JSON null, so the summary keeps the key.
Json OptionalJson(const std::optional<LONGLONG>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The audio pin's meter sees its buffers and those of the video pin beside it.
void AttachAvOffsetMeters(std::vector<CapturePin>& pins) {
    // With several video pins, the last in the list is the one paired with audio; with none,
    // meters measure only the trim.
    CapturePin* video = nullptr;
    for (CapturePin& pin : pins) {
        video = pin.kind == "video" ? &pin : video;
    }
    for (CapturePin& pin : pins) {
        if (pin.kind != "audio") {
            continue;
        }
        // A null meter, meaning non-PCM audio, leaves the pin without an observer, and its summary
        // then has no trim fields.
        pin.meter = MakeAvOffsetMeter(FormatOf(pin), pin.format.size, video ? &FormatOf(*video) : nullptr,
                                      video ? video->format.size : 0);
        if (!pin.meter) {
            continue;
        }
        // The lambda holds its own shared_ptr, so the meter outlives pin.meter for as long as the
        // stream keeps the observer.
        pin.stream->SetObserver([meter = pin.meter](const CaptureRecord& record, const std::uint8_t* data) {
            meter->OnAudio(record, data);
        });
        // Joint is false unless the video format is packed YUY2 or UYVY with a positive width;
        // only then are video buffers fed to the meter.
        if (video != nullptr && pin.meter->Joint()) {
            video->stream->SetObserver(
                [meter = pin.meter](const CaptureRecord& record, const std::uint8_t* data) {
                    meter->OnVideo(record, data);
                });
        }
    }
}

// Called only for pins with a meter. Trim totals are always written; the offset keys appear only
// for joint meters, as null with zero pairs when no click had a marked frame within the pair
// window.
void AddAudioSummary(const CapturePin& pin, Json& out) {
    const AudioTrimTotals trim = pin.meter->Trim();
    out["trimmed_bytes"] = trim.trimmedBytes;
    out["dropped_buffers"] = trim.droppedBuffers;
    if (!pin.meter->Joint()) {
        return;
    }
    const std::optional<AvOffset> offset = pin.meter->Offset();
    out["av_offset_ms"] = offset ? Json(offset->meanMs) : Json(nullptr);
    out["av_offset_spread_ms"] = offset ? Json(offset->spreadMs) : Json(nullptr);
    out["av_offset_pairs"] = offset ? offset->pairs : 0;
}

Json PinSummary(const CapturePin& pin) {
    // Called after the readers are joined, so these totals are final.
    const CaptureTotals totals = pin.stream->Totals();
    Json out;
    out["pin"] = pin.kind;
    out["format"] = pin.format.format;
    out["frames"] = totals.frames;
    out["bytes"] = totals.bytes;
    out["empty"] = totals.empty;
    out["discontinuities"] = totals.discontinuities;
    out["first_time"] = OptionalJson(totals.firstTime);
    out["min_delta"] = OptionalJson(totals.minDelta);
    out["max_delta"] = OptionalJson(totals.maxDelta);
    // Null for non-video pins and for a video pin whose property read failed.
    if (pin.dropped) {
        out["dropped_property"] = {{"picture_number", pin.dropped->PictureNumber},
                                   {"drop_count", pin.dropped->DropCount},
                                   {"average_frame_size", pin.dropped->AverageFrameSize}};
    } else {
        out["dropped_property"] = nullptr;
    }
    if (pin.meter) {
        AddAudioSummary(pin, out);
    }
    return out;
}

Outcome WriteFramesJson(const std::string& path, const std::vector<CapturePin>& pins) {
    // Records are grouped pin by pin in --pin order, not interleaved by time.
    Json records = Json::array();
    for (const CapturePin& pin : pins) {
        for (const CaptureRecord& r : pin.stream->Records()) {
            records.push_back({{"pin", pin.kind},
                               {"index", r.index},
                               {"time", r.time},
                               {"duration", r.duration},
                               {"flags", FlagNames(r.flags)},
                               {"data_used", r.dataUsed},
                               {"picture_number", r.pictureNumber},
                               {"drop_count", r.dropCount},
                               {"vbi_flags", r.vbiFlags}});
        }
    }
    std::ofstream file(path);
    file << records.dump(1) << '\n';
    file.close();
    // A failed open leaves the stream in a failed state through the writes and close, so this one
    // check covers both an open and a write failure.
    if (!file) {
        return Outcome::File(STATUS_UNSUCCESSFUL, "--frames-json " + path + ": could not be written");
    }
    return Outcome::Success();
}

// Runs the streams until the first pin has its frames, the time is up, Ctrl-C, or a stall.
Outcome Run(std::vector<CapturePin>& pins, const CaptureArgs& args, const GlobalOptions& options,
            CaptureControls& controls) {
    const LONGLONG start = kv::clock::Now100ns();
    // In 100 ns units: --for 2.5 gives 25,000,000. Zero means no time limit, so --for 0 also runs
    // without one.
    const LONGLONG limit = args.seconds ? static_cast<LONGLONG>(*args.seconds * 1e7) : 0;
    auto lastProgress = std::chrono::steady_clock::now();
    // Frames the device sends but the pins drop (damaged, or no buffer waiting) still show in the
    // video pin's picture number: only when that stands still too has the device stopped.
    auto lastPicture = lastProgress;
    std::optional<LONGLONG> picture;
    Outcome outcome;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const LONGLONG elapsed = kv::clock::Now100ns() - start;
        const auto now = std::chrono::steady_clock::now();
        // Progress is the latest completion of any pin, so one pin still delivering keeps the
        // capture from counting as stalled.
        auto last = pins.front().stream->LastCompletion();
        for (const CapturePin& pin : pins) {
            last = std::max(last, pin.stream->LastCompletion());
            // Returns at once without the closing newline; RunCapture still stops and closes every
            // pin.
            if (Outcome failure = pin.stream->Failure(); !failure.Ok()) {
                return failure;
            }
        }
        // Reports the first pin only. Frames over elapsed seconds: 150 frames after 5.0 s print
        // 30.0 fps.
        if (!args.quiet && now - lastProgress > std::chrono::milliseconds(500)) {
            lastProgress = now;
            const ULONG frames = pins.front().stream->Totals().frames;
            const double seconds = static_cast<double>(elapsed) / 1e7;
            std::fprintf(stderr, "\r%s: %lu frames  %.1f fps  %.1f s ", pins.front().kind.c_str(),
                         static_cast<unsigned long>(frames), seconds > 0 ? frames / seconds : 0.0, seconds);
        }
        // Controls due by this elapsed time are applied; a failing one ends the loop with its
        // outcome.
        if (outcome = controls.Apply(elapsed); !outcome.Ok()) {
            break;
        }
        // ReachedLimit can only trip on the first pin, the only stream created with a nonzero
        // --frames count.
        if (g_interrupted || pins.front().stream->ReachedLimit() || (limit != 0 && elapsed >= limit)) {
            break;
        }
        // The property is polled only after a third of the stall limit without buffers, about 1.7
        // s, and not every 5 ms.
        if (now - last > kStallLimit / 3) {
            for (const CapturePin& pin : pins) {
                if (pin.kind != "video") {
                    continue;
                }
                const auto dropped = ReadDroppedFrames(pin.handle);
                // The -1 default makes the first successful read count as movement unless the
                // device reports -1 itself.
                if (dropped && dropped->PictureNumber != picture.value_or(-1)) {
                    picture = dropped->PictureNumber;
                    lastPicture = now;
                }
            }
        }
        // Fails only when 5 s have passed since both the last buffer and the last change of
        // picture number.
        if (now - std::max(last, lastPicture) > kStallLimit) {
            outcome =
                Outcome::Failed(STATUS_DEVICE_NOT_CONNECTED,
                                "capture: no buffer for 5 s: the device stopped delivering (unplugged?)");
            break;
        }
    }
    // Ends the progress line, which returns to its start with \r.
    if (!args.quiet) {
        std::fputc('\n', stderr);
    }
    (void)options;
    return outcome;
}

}  // namespace

// The client buffer of one unit: the format's sample size, for audio the longest frame.
ULONG BufferBytesOf(const CapturePin& pin) {
    // For 48 kHz stereo 16-bit audio, 192000 bytes/s / 20 = 9600 bytes, more than the 4-byte
    // block. Non-PCM audio and every other pin get the format's SampleSize.
    const KSDATAFORMAT& format = FormatOf(pin);
    if (pin.kind == "audio" && format.Specifier == FORMAT_WaveFormatEx &&
        pin.format.size >= sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return AudioBufferBytes(reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX&>(format).WaveFormatEx);
    }
    return format.SampleSize;
}

CLI::App* AddCaptureCommand(CLI::App& app, CaptureArgs& args) {
    auto* cmd = app.add_subcommand("capture", "Run capture pins and write what they deliver");
    cmd->add_option("--pin", args.pins, "A pin to run: video, vbi or audio (repeatable, one pin each)")
        ->check(CLI::IsMember({"video", "vbi", "audio"}))
        ->required();
    cmd->add_option("--subtype", args.format.subtype, "Video subtype (YUY2, ...) or its GUID");
    cmd->add_option_function<std::string>(
        "--size",
        [&args](const std::string& text) {
            // "640x480" splits at index 3 into 640 and 480. stoi stops at the first non-digit, so
            // "640x480p" is still accepted. A missing x or a failed stoi both become the same
            // validation error.
            const auto x = text.find_first_of("xX");
            try {
                if (x == std::string::npos) {
                    throw std::invalid_argument("no x");
                }
                args.format.width = std::stoi(text.substr(0, x));
                args.format.height = std::stoi(text.substr(x + 1));
            } catch (const std::exception&) {
                throw CLI::ValidationError("--size", "expected WxH");
            }
        },
        "Picture size WxH");
    auto* interval = cmd->add_option("--interval", args.format.interval, "Frame interval in 100 ns units");
    // Each pair of options is mutually exclusive: --fps with --interval, and --for with --frames.
    cmd->add_option("--fps", args.fps, "Frames per second (instead of --interval)")->excludes(interval);
    cmd->add_option("--range", args.format.range, "Index of the pin's range to ask for as it is");
    auto* frames =
        cmd->add_option("--frames", args.frames, "Stop after N buffers with data of the first pin");
    cmd->add_option("--for", args.seconds, "Stop after SECONDS of platform time")->excludes(frames);
    cmd->add_option("--buffers", args.buffers, "Client buffers queued per pin")
        ->check(CLI::Range(1u, 64u))
        ->capture_default_str();
    cmd->add_flag("--preview", args.preview, "Run the video preview pin instead of the capture pin");
    cmd->add_option("--out", args.outputs,
                    "Output per pin in --pin order: .y4m (video), .yuv or other raw frames, .vbi units, .wav "
                    "(audio), or - for y4m on standard output");
    cmd->add_option("--frames-json", args.framesJson, "Write one record per completed buffer to FILE");
    cmd->add_flag("--quiet", args.quiet, "No progress line on standard error");
    cmd->add_option(
        "--ctl", args.controls,
        "Change a control during the capture: NAME=VALUE@SECONDS (names as kvcap ctl; repeatable)");
    return cmd;
}

Outcome RunCapture(const GlobalOptions& options, const CaptureArgs& args) {
    // Files go to pins by position. Fewer files than pins leave the later pins without output.
    if (args.outputs.size() > args.pins.size()) {
        return Outcome::Usage("--out: more files than pins");
    }
    for (const std::string& out : args.outputs) {
        // "-" writes y4m pictures to standard output, where the JSON result would also go.
        if (out == "-" && options.json) {
            return Outcome::Usage(
                "--out - writes the pictures to standard output: it cannot take --json too");
        }
    }
    CaptureControls controls;
    if (Outcome parsed = CaptureControls::Parse(args.controls, controls); !parsed.Ok()) {
        return parsed;
    }
    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    if (Outcome started = device->StartOutcome(); !started.Ok()) {
        return FirstFailure(std::move(started), device->Close());
    }
    std::vector<CapturePin> pins(args.pins.size());
    Outcome outcome = controls.Open();
    // Each setup step runs only while the outcome is still Ok. A failure skips the rest but still
    // reaches the cleanup below, which tolerates pins with no stream or handle.
    outcome = outcome.Ok() ? PreparePins(args, pins) : outcome;
    std::map<std::string, client::KsHandle> filters;
    if (outcome.Ok()) {
        outcome = CreatePins(pins, filters);
    }
    for (size_t i = 0; outcome.Ok() && i < pins.size(); ++i) {
        std::unique_ptr<FrameWriter> writer;
        if (i < args.outputs.size()) {
            std::string error;
            writer = OpenFrameWriter(args.outputs[i],
                                     *reinterpret_cast<const KSDATAFORMAT*>(pins[i].format.bytes.data()),
                                     pins[i].format.size, error);
            if (!writer) {
                outcome = Outcome::File(STATUS_UNSUCCESSFUL, error);
                break;
            }
        }
        const ULONG frameSize = BufferBytesOf(pins[i]);
        // Only pin 0 gets the --frames count. Records are kept only when --frames-json asks for
        // them.
        pins[i].stream = std::make_unique<CaptureStream>(
            pins[i].kind, pins[i].handle, HeaderSizeOf(pins[i].kind), frameSize, args.buffers,
            i == 0 ? args.frames.value_or(0) : 0, std::move(writer), !args.framesJson.empty());
    }
    if (outcome.Ok()) {
        AttachAvOffsetMeters(pins);
    }
    // The flag is cleared before the handler goes in. The previous handler is put back only after
    // every reader is joined.
    g_interrupted = false;
    auto previous = std::signal(SIGINT, OnInterrupt);
    bool running = false;
    CaptureCost cost;
    cost.Start();
    if (outcome.Ok()) {
        outcome = RunPins(pins, "capture", args.preview, running);
    }
    // Run only starts when RunPins reports the pins running.
    if (outcome.Ok() && running) {
        outcome = Run(pins, args, options, controls);
    }
    cost.Stop();
    // Through STOP: the buffers still out come back, empty.
    for (CapturePin& pin : pins) {
        if (pin.stream) {
            pin.stream->EndQueueing();
        }
        if (pin.handle != client::kInvalidKsHandle) {
            SetState(pin.handle, KSSTATE_STOP);
        }
        if (pin.reader.joinable()) {
            pin.reader.join();
        }
        if (pin.kind == "video" && pin.handle != client::kInvalidKsHandle) {
            pin.dropped = ReadDroppedFrames(pin.handle);
        }
    }
    std::signal(SIGINT, previous);
    // Pin handles are closed before the files are finished. FirstFailure keeps the earliest
    // failure.
    for (CapturePin& pin : pins) {
        if (pin.handle != client::kInvalidKsHandle) {
            client::CloseHandle(pin.handle);
        }
        if (pin.stream) {
            outcome = FirstFailure(std::move(outcome), pin.stream->FinishFile());
        }
    }
    // Filter handles are closed only after every pin on them is closed.
    for (const auto& [reference, handle] : filters) {
        if (handle != client::kInvalidKsHandle) {
            client::CloseHandle(handle);
        }
    }
    controls.Close();
    outcome = FirstFailure(std::move(outcome), device->Close());
    // Counted after the device is closed, so any block reported here outlived it.
    if (options.debug) {
        std::fprintf(stderr, "capture: %zu driver pool block(s) outstanding after the device's removal\n",
                     static_cast<size_t>(kv::pool::OutstandingBlocks()));
    }
    // Written only when every pin got a stream; a setup failure partway leaves no frames file.
    if (!args.framesJson.empty() &&
        std::all_of(pins.begin(), pins.end(), [](const auto& p) { return p.stream != nullptr; })) {
        outcome = FirstFailure(std::move(outcome), WriteFramesJson(args.framesJson, pins));
    }
    // The summary is built even after a failure, for each pin that got a stream.
    Json out;
    out["device"] = options.device;
    out["interrupted"] = g_interrupted.load();
    std::string text;
    for (const CapturePin& pin : pins) {
        if (!pin.stream) {
            continue;
        }
        const Json summary = PinSummary(pin);
        out["pins"].push_back(summary);
        Appendf(text, "%s: %lu frames, %llu bytes, %lu empty, %lu discontinuities\n", pin.kind.c_str(),
                static_cast<unsigned long>(summary["frames"].get<ULONG>()),
                summary["bytes"].get<unsigned long long>(),
                static_cast<unsigned long>(summary["empty"].get<ULONG>()),
                static_cast<unsigned long>(summary["discontinuities"].get<ULONG>()));
        if (summary.contains("trimmed_bytes")) {
            Appendf(text, "  %llu bytes trimmed, %lu buffers dropped\n",
                    summary["trimmed_bytes"].get<unsigned long long>(),
                    static_cast<unsigned long>(summary["dropped_buffers"].get<ULONG>()));
        }
        // Only joint meters with at least one click paired to a frame print this line.
        if (summary.contains("av_offset_ms") && !summary["av_offset_ms"].is_null()) {
            Appendf(text, "  A/V offset %.1f ms (spread %.1f ms over %zu marks)\n",
                    summary["av_offset_ms"].get<double>(), summary["av_offset_spread_ms"].get<double>(),
                    summary["av_offset_pairs"].get<std::size_t>());
        }
    }
    // The trailing newline is dropped before the cost report adds to the text.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (!controls.Empty()) {
        out["controls"] = controls.Report();
    }
    cost.Report(out, text);
    // A failure before any stream was created prints nothing here and returns only the outcome.
    if (outcome.Ok() || out.contains("pins")) {
        PrintResult(options, out, text, outcome.status);
    }
    return outcome;
}

}  // namespace kvcap
