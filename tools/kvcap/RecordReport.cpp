/*
 * Turns a RecordFigures snapshot into what the recorder prints. ProgressLine builds the status
 * line that its leading carriage return redraws in place. RecordReport fills a JSON object and a
 * multi-line text summary from the same figures. Both use Size for the file size. Figures that may
 * be absent (audio trim, A/V offset, caption file, audio codec) become JSON null when missing and
 * are left out of the text.
 */
#include "tools/kvcap/RecordReport.h"

#include "tools/kvcap/CommandText.h"

namespace kvcap {

namespace {

// The unit is picked by threshold: from 1 GiB (1073741824 bytes) up, two decimals of GiB; below
// it, one decimal of MiB. So 1610612736 bytes reads 1.50 GiB and 524288 bytes reads 0.5 MiB.
std::string Size(std::uint64_t bytes) {
    std::string text;
    if (bytes >= 1024ull * 1024 * 1024) {
        Appendf(text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
    } else {
        Appendf(text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024));
    }
    return text;
}

}  // namespace

std::string ProgressLine(const RecordFigures& f, double wallSeconds) {
    std::string line;
    // Minutes and seconds both come from f.seconds: for 125.3 the minutes are 2 and the rest 5.3,
    // shown as 02:05.30, with %05.2f padding to five characters. The rate divides frames written
    // by wall time and shows 0.0 while no wall time has passed, so there is no division by zero.
    Appendf(line, "\r%02d:%05.2f  %llu frames  %.1f fps  dropped %llu+%llu  ",
            static_cast<int>(f.seconds / 60), f.seconds - 60 * static_cast<int>(f.seconds / 60),
            static_cast<unsigned long long>(f.framesWritten),
            wallSeconds > 0 ? static_cast<double>(f.framesWritten) / wallSeconds : 0.0,
            static_cast<unsigned long long>(f.droppedByDevice),
            static_cast<unsigned long long>(f.droppedByRecorder));
    // With sound but no measured offset, placeholders hold the field's place; without sound the
    // field is left out.
    if (f.avOffset) {
        Appendf(line, "A/V %+.1f ms  ", f.avOffset->meanMs);
    } else if (!f.audioCodec.empty()) {
        line += "A/V --  ";
    }
    // The trailing spaces cover what is left of a longer previous line, since \r returns to the
    // start of the line without clearing it.
    line += Size(f.bytes) + "   ";
    return line;
}

void RecordReport(const RecordFigures& f, Json& out, std::string& text) {
    // Every report carries the same keys: absent values are null, except av_offset_marks, which is
    // 0.
    out["file"] = f.file;
    out["codec"] = f.codec;
    out["audio_codec"] = f.audioCodec.empty() ? Json(nullptr) : Json(f.audioCodec);
    out["interrupted"] = f.interrupted;
    out["seconds"] = f.seconds;
    out["frames_captured"] = f.framesCaptured;
    out["frames_written"] = f.framesWritten;
    out["frames_dropped_by_device"] = f.droppedByDevice;
    out["frames_dropped_by_recorder"] = f.droppedByRecorder;
    out["audio_buffers_dropped_by_recorder"] = f.audioDropped;
    out["discontinuities"] = f.discontinuities;
    out["audio_trimmed_bytes"] = f.audioTrimmedBytes ? Json(*f.audioTrimmedBytes) : Json(nullptr);
    out["av_offset_ms"] = f.avOffset ? Json(f.avOffset->meanMs) : Json(nullptr);
    out["av_offset_spread_ms"] = f.avOffset ? Json(f.avOffset->spreadMs) : Json(nullptr);
    out["av_offset_marks"] = f.avOffset ? f.avOffset->pairs : 0;
    out["captions"] = f.captions;
    out["caption_file"] = f.captionFile.empty() ? Json(nullptr) : Json(f.captionFile);
    out["caption_lines"] = f.captionLines;
    // The vbi key appears only when the VBI lines produced something.
    if (!f.vbi.is_null()) {
        out["vbi"] = f.vbi;
    }
    out["output_bytes"] = f.bytes;

    // The codec part reads ffv1 + flac with sound and ffv1 alone without it. The temporary string
    // behind c_str lives until the end of the full expression, so it outlasts the call.
    Appendf(text, "%s: %.2f s, %s%s, %s\n", f.file.c_str(), f.seconds, f.codec.c_str(),
            f.audioCodec.empty() ? "" : (" + " + f.audioCodec).c_str(), Size(f.bytes).c_str());
    Appendf(text,
            "frames: %llu captured, %llu written, %llu dropped by the device, %llu dropped by the recorder\n",
            static_cast<unsigned long long>(f.framesCaptured),
            static_cast<unsigned long long>(f.framesWritten),
            static_cast<unsigned long long>(f.droppedByDevice),
            static_cast<unsigned long long>(f.droppedByRecorder));
    Appendf(text, "discontinuities: %llu", static_cast<unsigned long long>(f.discontinuities));
    if (f.audioTrimmedBytes) {
        Appendf(text, ", audio trimmed: %llu bytes", *f.audioTrimmedBytes);
    }
    if (f.audioDropped != 0) {
        Appendf(text, ", audio buffers dropped by the recorder: %llu",
                static_cast<unsigned long long>(f.audioDropped));
    }
    text += '\n';
    if (f.avOffset) {
        Appendf(text, "A/V offset: %.1f ms (spread %.1f ms over %zu marks)\n", f.avOffset->meanMs,
                f.avOffset->spreadMs, f.avOffset->pairs);
    } else if (!f.audioCodec.empty()) {
        text += "A/V offset: not measured (no marked frame and click pair)\n";
    }
    // Captions are reported unless the mode is none. The file name follows only when there is a
    // caption file, so embedded captions show just the line count.
    if (f.captions != "none") {
        Appendf(text, "captions: %llu lines%s%s\n", static_cast<unsigned long long>(f.captionLines),
                f.captionFile.empty() ? "" : " in ", f.captionFile.c_str());
    }
    if (f.vbi.contains("cgms_a")) {
        Appendf(text, "CGMS-A: %s\n", f.vbi["cgms_a"]["copy"].get<std::string>().c_str());
    }
    if (f.interrupted) {
        text += "interrupted: the file ends at its last complete frame\n";
    }
    // Each text line is written with its own \n; the last one is removed, so the caller adds the
    // final line ending.
    if (!text.empty()) {
        text.pop_back();
    }
}

}  // namespace kvcap
