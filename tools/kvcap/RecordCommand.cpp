// kvcap record: the pins negotiated and run as kvcap capture runs them, through the client calls
// only; what they deliver goes to the recorder's encoding thread, which writes the file.
#include "tools/kvcap/RecordCommand.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"
#include "tools/kvcap/CaptureCommand.h"
#include "tools/kvcap/RecordCaptions.h"
#include "tools/kvcap/RecordEncoder.h"
#include "tools/kvcap/RecordReport.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// Times are in 100 ns units, so a second is ten million.
constexpr LONGLONG kSecond = 10000000;
// One NTSC frame, 1001/30000 s, in 100 ns units, rounded.
constexpr LONGLONG kNtscInterval = 333667;
// Without a buffer for this long the device has stopped delivering.
constexpr auto kStallLimit = std::chrono::seconds(5);
// With a length set, how long past it the streams may take to cover it.
constexpr LONGLONG kEndGrace = 3 * kSecond;
// Client buffers queued per pin: a reading thread that waits on the disk briefly loses nothing.
constexpr ULONG kBuffers = 8;

// Set only by OnStopSignal and polled by the recording loop; RunRecord clears it before installing
// the handler.
std::atomic<bool> g_stop{false};

// Stores to an atomic and does nothing else.
extern "C" void OnStopSignal(int) {
    g_stop = true;
}

// The audio and VBI paths ignore records without a valid time; the video path gives them a derived
// time instead.
bool Stamped(const CaptureRecord& record) {
    return (record.flags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0;
}

// The picture the negotiated video format describes; false when it is not packed 4:2:2.
bool VideoShapeOf(const CapturePin& pin, RecordVideoShape& shape) {
    // Each header form is read only when the format block is large enough to hold it; any other
    // specifier leaves bitmap null and returns false.
    const KSDATAFORMAT& format = FormatOf(pin);
    const KS_BITMAPINFOHEADER* bitmap = nullptr;
    if (format.Specifier == FORMAT_VideoInfo && pin.format.size >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        const auto& info = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER&>(format).VideoInfoHeader;
        bitmap = &info.bmiHeader;
        shape.frameInterval = info.AvgTimePerFrame;
    } else if (format.Specifier == FORMAT_VideoInfo2 &&
               pin.format.size >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) {
        const auto& info = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2&>(format).VideoInfoHeader2;
        bitmap = &info.bmiHeader;
        shape.frameInterval = info.AvgTimePerFrame;
    }
    if (bitmap == nullptr || (bitmap->biCompression != MAKEFOURCC('Y', 'U', 'Y', '2') &&
                              bitmap->biCompression != MAKEFOURCC('U', 'Y', 'V', 'Y'))) {
        return false;
    }
    shape.width = bitmap->biWidth;
    // A negative height marks a top-down bitmap, so the picture height is its absolute value.
    shape.height = bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight;
    shape.uyvy = bitmap->biCompression == MAKEFOURCC('U', 'Y', 'V', 'Y');
    // 576 or 288 rows are taken as a 625-line standard; any other height as 525.
    shape.lines = shape.height == 576 || shape.height == 288 ? 625 : 525;
    // The pipeline weaves the field that comes first onto the picture's first line.
    shape.topFieldFirst = true;
    // Zero width, height or frame interval also fails, so the encoder never gets an empty shape.
    return shape.width > 0 && shape.height > 0 && shape.frameInterval > 0;
}

std::optional<RecordAudioShape> AudioShapeOf(const CapturePin& pin) {
    const KSDATAFORMAT& format = FormatOf(pin);
    if (format.Specifier != FORMAT_WaveFormatEx || pin.format.size < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return std::nullopt;
    }
    const WAVEFORMATEX wave = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX&>(format).WaveFormatEx;
    // Only 16-bit PCM with at least one channel and a nonzero rate is accepted; anything else
    // makes RunRecord refuse the audio pin.
    if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.wBitsPerSample != 16 || wave.nChannels == 0 ||
        wave.nSamplesPerSec == 0) {
        return std::nullopt;
    }
    return RecordAudioShape{static_cast<int>(wave.nSamplesPerSec), wave.nChannels};
}

// The video pin's reading thread's own: the last picture's time.
struct VideoCount {
    // Touched only by the video pin's reading thread, so it needs no lock.
    LONGLONG lastTime = 0;
};

// The format options as capture takes them.
Outcome FormatArgs(const RecordArgs& args, CaptureArgs& capture) {
    // The defaults are NTSC: 720x480 at kNtscInterval.
    capture.format.width = 720;
    capture.format.height = 480;
    capture.format.interval = kNtscInterval;
    if (args.format) {
        if (*args.format == "pal") {
            capture.format.height = 576;
            capture.format.interval = 400000;
        } else if (*args.format != "ntsc") {
            return Outcome::Usage("--format " + *args.format +
                                  ": ntsc (720x480 at 29.97) or pal (720x576 at 25)");
        }
    }
    if (args.size) {
        // The first x or X splits width from height, so 640x360 gives 640 and 360. A missing x or
        // a non-number is a usage error.
        const auto x = args.size->find_first_of("xX");
        try {
            if (x == std::string::npos) {
                throw std::invalid_argument("no x");
            }
            capture.format.width = std::stoi(args.size->substr(0, x));
            capture.format.height = std::stoi(args.size->substr(x + 1));
        } catch (const std::exception&) {
            return Outcome::Usage("--size " + *args.size + ": expected WxH");
        }
    }
    if (args.fps) {
        if (!(*args.fps > 0.0) || !std::isfinite(*args.fps)) {
            return Outcome::Usage("--fps: must be a positive number");
        }
        // 29.97 and its kin are the NTSC rates.
        const double ntsc = *args.fps * 1001.0 / 1000.0;
        // 29.97 x 1.001 = 29.99997 is near 30, and 29.97 is not near a whole number, so it is
        // NTSC: llround(1e7 x 1001 / 30000) = 333667. For 25, 25.025 is 0.025 from 25, so the
        // plain 1e7 / 25 = 400000 is used.
        const bool isNtsc =
            std::abs(ntsc - std::round(ntsc)) < 0.01 && std::abs(*args.fps - std::round(*args.fps)) > 0.01;
        capture.format.interval =
            isNtsc ? std::llround(1e7 * 1001.0 / (std::round(ntsc) * 1000.0)) : std::llround(1e7 / *args.fps);
    }
    // Video comes first, so RunRecord takes pins[0] as the video pin.
    capture.pins = {"video"};
    if (!args.noAudio) {
        capture.pins.push_back("audio");
    }
    // The VBI lines come with the pictures of the standard's full width only.
    if (args.captions != "none") {
        if (capture.format.width != 720) {
            return Outcome::Usage("--captions " + args.captions +
                                  ": the VBI lines come with 720-wide pictures only (or --captions none)");
        }
        capture.pins.push_back("vbi");
    }
    return Outcome::Success();
}

}  // namespace

// Registers the record subcommand; its options fill args when the command line is parsed.
CLI::App* AddRecordCommand(CLI::App& app, RecordArgs& args) {
    auto* cmd =
        app.add_subcommand("record", "Record video, sound and captions to a file (Matroska, AVI or MP4)");
    cmd->add_option("-o,--output", args.output, "The file: .mkv (Matroska), .avi, or .mp4 (H.264 only)")
        ->required();
    auto* size = cmd->add_option("--size", args.size, "Picture size WxH (default 720x480)");
    auto* fps = cmd->add_option("--fps", args.fps, "Frames per second (default 29.97)");
    // --format fixes both size and rate, so it cannot be combined with --size or --fps.
    cmd->add_option("--format", args.format, "ntsc (720x480 at 29.97) or pal (720x576 at 25)")
        ->excludes(size)
        ->excludes(fps);
    cmd->add_option("--for", args.seconds, "Stop after SECONDS of recording (default: until Ctrl-C)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // Non-numbers parse as 0 and are rejected along with zero and negative values.
                return std::strtod(text.c_str(), nullptr) > 0 ? std::string() : "must be more than 0 seconds";
            },
            "SECONDS"));
    cmd->add_option("--codec", args.codec, "Video codec: ffv1 (lossless), rawvideo or h264")
        ->check(CLI::IsMember({"ffv1", "rawvideo", "h264"}))
        ->capture_default_str();
    auto* noAudio = cmd->add_flag("--no-audio", args.noAudio, "Record no sound");
    cmd->add_option("--audio-codec", args.audioCodec, "Sound codec: pcm or flac (default pcm; flac in .mp4)")
        ->check(CLI::IsMember({"pcm", "flac"}))
        ->excludes(noAudio);
    cmd->add_option("--captions", args.captions,
                    "Closed captions of VBI line 21: srt (a .srt beside the file), embedded (a Matroska "
                    "subtitle track) or none")
        ->check(CLI::IsMember({"srt", "embedded", "none"}))
        ->capture_default_str();
    cmd->add_option("--queue", args.queueFrames,
                    "Pictures that may wait for the encoder before one is dropped")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    cmd->add_flag("--quiet", args.quiet, "No progress line on standard error");
    return cmd;
}

// The steps run in order: arguments, signal handlers, output files, device, pins, encoder,
// observers, then the run. Each step runs only while outcome is Ok. The teardown below runs
// regardless, so pins and handles opened before a failure are still stopped and closed.
Outcome RunRecord(const GlobalOptions& options, const RecordArgs& args) {
    CaptureArgs capture;
    if (Outcome formats = FormatArgs(args, capture); !formats.Ok()) {
        return formats;
    }
    // From here on Ctrl-C ends the recording with a complete file, also while the device starts.
    g_stop = false;
    // Zero-initialized: no flags and an empty signal mask.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    struct SignalsBack {
        struct sigaction& interrupt;
        struct sigaction& terminate;
        // Restores the earlier handlers on every return, the early ones included.
        ~SignalsBack() {
            sigaction(SIGINT, &interrupt, nullptr);
            sigaction(SIGTERM, &terminate, nullptr);
        }
    } signalsBack{previousInt, previousTerm};
    // The file is created before any pin runs, so that a path that cannot be written costs nothing.
    RecordMuxerOptions muxing;
    muxing.path = args.output;
    muxing.codec = args.codec;
    muxing.audioCodec = args.audioCodec;
    muxing.audio = !args.noAudio;
    muxing.subtitles = args.captions == "embedded";
    std::string error;
    bool fileError = false;
    std::unique_ptr<RecordMuxer> muxer = RecordMuxer::Open(muxing, error, fileError);
    if (!muxer) {
        // fileError tells a path that cannot be written apart from options the muxer refuses.
        return fileError ? Outcome::File(STATUS_UNSUCCESSFUL, "record: " + error)
                         : Outcome::Usage("record: " + error);
    }

    std::unique_ptr<SrtWriter> srt;
    std::string srtPath;
    if (args.captions == "srt") {
        // The .srt sits beside the output, so rec.mkv gives rec.srt.
        srtPath = std::filesystem::path(args.output).replace_extension(".srt").string();
        srt = SrtWriter::Open(srtPath, error);
        if (!srt) {
            return Outcome::File(STATUS_UNSUCCESSFUL, "record: " + error);
        }
    }

    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    // A device that reports a start failure is closed, and the first failure is returned.
    if (Outcome started = device->StartOutcome(); !started.Ok()) {
        return FirstFailure(std::move(started), device->Close());
    }
    std::vector<CapturePin> pins(capture.pins.size());
    Outcome outcome = PreparePins(capture, pins);
    std::map<std::string, client::KsHandle> filters;
    if (outcome.Ok()) {
        outcome = CreatePins(pins, filters);
    }
    RecordVideoShape videoShape;
    std::optional<RecordAudioShape> audioShape;
    // pins[0] is the video pin, from the first name FormatArgs put in capture.pins.
    if (outcome.Ok() && !VideoShapeOf(pins[0], videoShape)) {
        outcome = Outcome::NotSupported("record: the video pin's format is not packed 4:2:2 (YUY2 or UYVY)");
    }
    CapturePin* audioPin = nullptr;
    CapturePin* vbiPin = nullptr;
    for (CapturePin& pin : pins) {
        // Each pointer ends on the last pin of its kind and stays null when that pin was not
        // requested.
        audioPin = pin.kind == "audio" ? &pin : audioPin;
        vbiPin = pin.kind == "vbi" ? &pin : vbiPin;
    }
    if (outcome.Ok() && audioPin != nullptr) {
        audioShape = AudioShapeOf(*audioPin);
        if (!audioShape) {
            outcome = Outcome::NotSupported("record: the audio pin's format is not 16-bit PCM");
        }
    }
    // --for in 100 ns units: 10 gives 100,000,000, and 0 means no limit.
    const LONGLONG length = args.seconds ? static_cast<LONGLONG>(*args.seconds * kSecond) : 0;
    // Built even after a failure, so encoder.Finish below always has an encoder to finish.
    RecordEncoder encoder(std::move(muxer), args.queueFrames, length);
    if (outcome.Ok() && !encoder.Start(videoShape, audioShape, error)) {
        outcome = Outcome::File(STATUS_UNSUCCESSFUL, "record: " + error);
    }
    VideoCount video;
    std::shared_ptr<AvOffsetMeter> meter;
    for (CapturePin& pin : pins) {
        if (!outcome.Ok()) {
            break;
        }
        // Streams are made only while everything so far succeeded; later code tests pin.stream
        // before using it.
        pin.stream = std::make_unique<CaptureStream>(pin.kind, pin.handle, HeaderSizeOf(pin.kind),
                                                     BufferBytesOf(pin), kBuffers, 0, nullptr, false);
    }
    if (outcome.Ok() && audioPin != nullptr) {
        meter = MakeAvOffsetMeter(FormatOf(*audioPin), audioPin->format.size, &FormatOf(pins[0]),
                                  pins[0].format.size);
        // Runs on the audio reading thread. The meter sees every record, empty ones included. The
        // encoder gets only timestamped records with data, with the discontinuity flag passed on.
        audioPin->stream->SetObserver(
            [&encoder, meter](const CaptureRecord& record, const std::uint8_t* data) {
                if (meter) {
                    meter->OnAudio(record, data);
                }
                if (record.dataUsed != 0 && Stamped(record)) {
                    encoder.PushAudio(data, record.dataUsed, record.time,
                                      (record.flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0);
                }
            });
    }
    std::unique_ptr<CaptionReader> captions;
    std::atomic<std::uint64_t> captionLines{0};
    std::atomic<bool> srtFailed{false};
    if (outcome.Ok() && vbiPin != nullptr) {
        const KSDATAFORMAT& format = FormatOf(*vbiPin);
        if (vbiPin->format.size >= sizeof(KS_DATAFORMAT_VBIINFOHEADER)) {
            // The sink runs on the VBI reading thread, and once more from Finish on this thread
            // after the readers are joined.
            captions = CaptionReader::Make(
                reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER&>(format).VBIInfoHeader,
                [&](const CaptionCue& cue) {
                    ++captionLines;
                    const std::optional<LONGLONG> origin = encoder.Origin();
                    // Every cue is counted, but only cues overlapping the recording are written. A
                    // cue is dropped if it ends at or before the first picture or starts at or
                    // past the length.
                    if (!origin || cue.end <= *origin || (length != 0 && cue.start - *origin >= length)) {
                        return;  // before the first picture or after the end
                    }
                    CaptionCue shown = cue;
                    if (length != 0) {
                        // With --for 10, a cue from origin + 95,000,000 to origin + 120,000,000 is
                        // cut to end at origin + 100,000,000.
                        shown.end = std::min(shown.end, *origin + length);
                    }
                    // A failed .srt write is only noted here; it becomes the outcome once the
                    // recording has stopped.
                    if (srt && !srt->Write(shown, *origin)) {
                        srtFailed = true;
                    }
                    encoder.PushCaption(shown.text, shown.start, shown.end - shown.start);
                });
        }
        if (!captions) {
            outcome = Outcome::NotSupported("record: the VBI pin's lines are not ones libzvbi can read");
        } else {
            vbiPin->stream->SetObserver(
                [reader = captions.get()](const CaptureRecord& record, const std::uint8_t* data) {
                    if (record.dataUsed != 0 && Stamped(record)) {
                        // The low two bits of vbiFlags are passed as the field number OnUnit
                        // checks.
                        reader->OnUnit(data, record.dataUsed, record.vbiFlags & 3u, record.time);
                    }
                });
        }
    }
    if (outcome.Ok()) {
        // Runs on the video reading thread; the meter gets pictures only while Joint reports true.
        pins[0].stream->SetObserver([&encoder, &video, meter, videoShape](const CaptureRecord& record,
                                                                          const std::uint8_t* data) {
            if (meter && meter->Joint()) {
                meter->OnVideo(record, data);
            }
            if (record.dataUsed == 0) {
                return;
            }
            // A picture without a time takes the slot after the last one.
            const LONGLONG time = Stamped(record) ? record.time : video.lastTime + videoShape.frameInterval;
            // A last time of 1,000,000 and an interval of 333,667 give an unstamped picture the
            // time 1,333,667.
            video.lastTime = time;
            encoder.PushVideo(data, record.dataUsed, time, record.pictureNumber);
        });
    }

    bool running = false;
    if (outcome.Ok()) {
        // running records whether the pins ran, which decides below whether a report is printed.
        outcome = RunPins(pins, "record", false, running);
    }

    RecordFigures figures;
    figures.file = args.output;
    figures.codec = args.codec;
    // With no --audio-codec the report names flac for .mp4 and pcm otherwise; without audio the
    // name is empty.
    figures.audioCodec =
        audioShape ? (args.audioCodec.empty()
                          ? (std::filesystem::path(args.output).extension() == ".mp4" ? "flac" : "pcm")
                          : args.audioCodec)
                   : "";
    figures.captions = args.captions;
    figures.captionFile = srtPath;
    // Copies the encoder's totals and the meter's readings into figures; used for each progress
    // line and once more at the end.
    auto collect = [&] {
        const RecordEncoderTotals totals = encoder.Totals();
        figures.seconds = totals.seconds;
        figures.framesCaptured = totals.framesCaptured;
        figures.framesWritten = totals.framesWritten;
        figures.droppedByDevice = totals.framesLost;
        figures.droppedByRecorder = totals.framesDropped;
        figures.audioDropped = totals.audioDropped;
        figures.captionLines = captionLines;
        figures.bytes = totals.bytes;
        if (meter) {
            figures.audioTrimmedBytes = meter->Trim().trimmedBytes;
            figures.avOffset = meter->Joint() ? meter->Offset() : std::nullopt;
        }
    };

    if (outcome.Ok() && running) {
        const auto wallStart = std::chrono::steady_clock::now();
        const LONGLONG start = kv::clock::Now100ns();
        auto lastProgress = wallStart;
        for (;;) {
            // Every 5 ms the loop checks stream and encoder failures, the stop signal, the end of
            // the length and a stall.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            // last is the newest buffer completion across all pins, so the stall limit trips only
            // when every pin has gone quiet.
            auto last = pins.front().stream->LastCompletion();
            for (const CapturePin& pin : pins) {
                last = std::max(last, pin.stream->LastCompletion());
                if (Outcome streamFailure = pin.stream->Failure(); !streamFailure.Ok()) {
                    outcome = streamFailure;
                }
            }
            if (const std::string written = encoder.Failure(); !written.empty()) {
                outcome = Outcome::File(STATUS_UNSUCCESSFUL, "record: " + written);
            }
            // A stream that stops short of the end lets the other end the recording a little later.
            if (!outcome.Ok() || g_stop || encoder.ReachedEnd() ||
                (length != 0 && kv::clock::Now100ns() - start > length + kEndGrace &&
                 now - wallStart > std::chrono::nanoseconds(100 * (length + kEndGrace)))) {
                // The length guard needs both the platform clock and the steady clock past length
                // + kEndGrace. With --for 10 that is 130,000,000 units, 13 s on each.
                break;
            }
            if (now - last > kStallLimit) {
                outcome =
                    Outcome::Failed(STATUS_DEVICE_NOT_CONNECTED,
                                    "record: no buffer for 5 s: the device stopped delivering (unplugged?)");
                break;
            }
            // At most one progress line a second, built from freshly collected figures.
            if (!args.quiet && now - lastProgress >= std::chrono::seconds(1)) {
                lastProgress = now;
                collect();
                const std::string line =
                    ProgressLine(figures, std::chrono::duration<double>(now - wallStart).count());
                std::fputs(line.c_str(), stderr);
            }
        }
        if (!args.quiet) {
            // Ends the progress output with a newline.
            std::fputc('\n', stderr);
        }
    }
    // Read before teardown, so the report can tell a stop signal from a normal end.
    figures.interrupted = g_stop.load();

    // Through STOP: the buffers still out come back, empty.
    for (CapturePin& pin : pins) {
        // For each pin: stop queueing, move to STOP so outstanding buffers come back, then join
        // the reading thread so no observer runs afterwards.
        if (pin.stream) {
            pin.stream->EndQueueing();
        }
        if (pin.handle != client::kInvalidKsHandle) {
            SetState(pin.handle, KSSTATE_STOP);
        }
        if (pin.reader.joinable()) {
            pin.reader.join();
        }
    }
    if (captions) {
        // Called after the readers are joined, so the last cue reaches the encoder and the .srt
        // before either is finished.
        captions->Finish(kv::clock::Now100ns());
        figures.vbi = captions->Report();
    }
    std::string finishError;
    // A failure found during teardown replaces the outcome only if it was still Ok.
    if (!encoder.Finish(finishError) && outcome.Ok()) {
        outcome = Outcome::File(STATUS_UNSUCCESSFUL, "record: " + finishError);
    }
    if (srt && (!srt->Close() || srtFailed) && outcome.Ok()) {
        outcome = Outcome::File(STATUS_UNSUCCESSFUL, "record: writing " + srtPath + " failed");
    }
    for (CapturePin& pin : pins) {
        if (pin.stream) {
            // VBI discontinuities are left out of the count.
            figures.discontinuities += pin.kind == "vbi" ? 0 : pin.stream->Totals().discontinuities;
        }
        if (pin.handle != client::kInvalidKsHandle) {
            client::CloseHandle(pin.handle);
        }
    }
    // Filter handles are closed after their pins.
    for (const auto& [reference, handle] : filters) {
        if (handle != client::kInvalidKsHandle) {
            client::CloseHandle(handle);
        }
    }
    // FirstFailure keeps the earlier failure when the device close also fails.
    outcome = FirstFailure(std::move(outcome), device->Close());
    collect();
    std::error_code sizeError;
    // The size on disk replaces the encoder's byte count when it can be read.
    const auto size = std::filesystem::file_size(args.output, sizeError);
    figures.bytes = sizeError ? figures.bytes : size;
    // Nothing ran, so no report is printed; outcome already holds the reason.
    if (!running) {
        return outcome;
    }
    Json out;
    out["device"] = options.device;
    std::string text;
    RecordReport(figures, out, text);
    PrintResult(options, out, text, outcome.status);
    return outcome;
}

}  // namespace kvcap
