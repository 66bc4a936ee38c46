/*
 * Turns captured packed 4:2:2 pictures, 16-bit sound and caption text into a .mkv, .avi or .mp4
 * file through libavformat and libavcodec. Open checks the container, codecs and file path and
 * opens the file; Start opens the encoders, creates the streams and writes the header; WriteVideo,
 * WriteAudio, WriteSilence and WriteCaption feed encoders and the interleaver; Finish flushes the
 * encoders and writes the trailer. The hidden Impl holds all library state, and its destructor
 * removes the file when creation got no further than opening it. Sound is gathered in a sample
 * buffer and cut into encoder-sized frames whose pts count samples from zero.
 */
#include "tools/kvcap/RecordMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kvcap {

namespace {

// The time base of the incoming stamps, used to rescale them into each stream's time base.
constexpr AVRational kHundredNs{1, 10000000};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Lower-cased so .MKV picks the same container as .mkv.
std::string Extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The frame rate a frame interval stands for: the NTSC rates as n x 1000 / 1001.
AVRational RateOf(std::int64_t interval) {
    // Example: an interval of 333667 gives 30000.27, rounded to 30000; 1e7 * 1001 / 30000 =
    // 333666.67 is within 1, so the rate is 30000/1001.
    const double exact = 1e7 * 1001.0 / static_cast<double>(interval);
    const auto ntsc = static_cast<std::int64_t>(std::llround(exact / 1000.0)) * 1000;
    if (ntsc > 0 &&
        std::abs(1e7 * 1001.0 / static_cast<double>(ntsc) - static_cast<double>(interval)) <= 1.0) {
        return AVRational{static_cast<int>(ntsc), 1001};
    }
    // Example: 400000 fails the NTSC test (25000 gives 400400) but 1e7 / 25 = 400000 matches, so
    // the rate is 25/1.
    const auto whole = std::llround(1e7 / static_cast<double>(interval));
    if (whole > 0 && std::abs(1e7 / static_cast<double>(whole) - static_cast<double>(interval)) <= 1.0) {
        return AVRational{static_cast<int>(whole), 1};
    }
    AVRational rate{};
    // Otherwise the exact ratio, reduced with terms up to 2^30.
    av_reduce(&rate.num, &rate.den, 10000000, interval, 1 << 30);
    return rate;
}

// The sample aspect ratio of the standard's 720- (or 704-) wide picture, else the one that shows
// the picture at 4:3.
AVRational AspectOf(const RecordVideoShape& video) {
    if (video.width == 720 || video.width == 704) {
        // 625 lines selects 12/11, any other line count 10/11.
        return video.lines == 625 ? AVRational{12, 11} : AVRational{10, 11};
    }
    AVRational sar{};
    // Width times ratio equals 4/3 of height, e.g. 640x480 gives 1920/1920, reduced to 1/1.
    av_reduce(&sar.num, &sar.den, 4LL * video.height, 3LL * video.width, 1 << 16);
    return sar;
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

}  // namespace

struct RecordMuxer::Impl {
    RecordMuxerOptions options;
    const AVOutputFormat* format = nullptr;
    AVFormatContext* context = nullptr;
    const AVCodec* videoCodec = nullptr;
    const AVCodec* audioCodec = nullptr;
    bool started = false;
    bool headerWritten = false;
    bool finished = false;

    CodecContext video;
    AVStream* videoStream = nullptr;
    Frame picture;
    RecordVideoShape shape;
    // Last pts handed to the video encoder, used to keep stamps strictly rising.
    std::int64_t lastVideoPts = AV_NOPTS_VALUE;

    CodecContext audio;
    AVStream* audioStream = nullptr;
    Frame sound;
    int channels = 0;
    // Interleaved values, channels per sample frame, so its size is samples times channels.
    std::vector<std::int16_t> pending;  // samples not yet in a codec frame
    std::int64_t nextSample = 0;        // pts of the next sample to hand over

    AVStream* subtitleStream = nullptr;
    Packet packet{av_packet_alloc()};

    ~Impl() {
        if (context != nullptr) {
            if (context->pb != nullptr) {
                avio_closep(&context->pb);
            }
            avformat_free_context(context);
        }
        // started is false only between opening the file and Start's header step, so a muxer
        // dropped in that window deletes the empty file.
        if (!started) {
            // Only created to know it could be: leave nothing behind.
            std::error_code ignored;
            std::filesystem::remove(options.path, ignored);
        }
    }

    bool WriteError(int code, std::string& error) {
        error = "writing " + options.path + " failed: " + AvError(code);
        return false;
    }

    // Hands every packet the encoder has ready to the container.
    bool Drain(AVCodecContext* codec, AVStream* stream, std::string& error) {
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet.get());
            // EAGAIN means the encoder needs more input; EOF follows the flush at Finish. Both end
            // the loop without error.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return true;
            }
            if (got < 0) {
                error = std::string("the ") + codec->codec->name + " encoder failed: " + AvError(got);
                return false;
            }
            // Packets carry the codec's time base; the stream's may differ after the header is
            // written.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (const int wrote = av_interleaved_write_frame(context, packet.get()); wrote < 0) {
                return WriteError(wrote, error);
            }
            // Catches an error the byte writer recorded even when the write call itself returned
            // success.
            if (context->pb->error < 0) {
                return WriteError(context->pb->error, error);
            }
        }
    }

    bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error) {
        // EOF is accepted, so sending the flush to an already flushed encoder is not an error.
        if (const int sent = avcodec_send_frame(codec, frame); sent < 0 && sent != AVERROR_EOF) {
            error = std::string("the ") + codec->codec->name + " encoder refused a frame: " + AvError(sent);
            return false;
        }
        return Drain(codec, stream, error);
    }

    bool OpenVideo(std::string& error) {
        video.reset(avcodec_alloc_context3(videoCodec));
        AVCodecContext& c = *video;
        const AVRational rate = RateOf(shape.frameInterval);
        c.width = shape.width;
        c.height = shape.height;
        // A time base of one frame slot, so the pts count slots; 30000/1001 fps gives 1001/30000
        // s.
        c.time_base = av_inv_q(rate);
        c.framerate = rate;
        c.sample_aspect_ratio = AspectOf(shape);
        c.field_order = shape.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
        const std::string name = videoCodec->name;
        if (videoCodec->id == AV_CODEC_ID_FFV1) {
            c.pix_fmt = AV_PIX_FMT_YUV422P;
            c.level = 3;
            // Every frame is a key frame; four slices, each carrying a CRC.
            c.gop_size = 1;
            c.thread_count = options.threads;
            av_opt_set_int(c.priv_data, "slices", 4, 0);
            av_opt_set_int(c.priv_data, "slicecrc", 1, 0);
        } else if (videoCodec->id == AV_CODEC_ID_RAWVIDEO) {
            // Raw video keeps the captured byte order, and WriteVideo copies lines unchanged.
            c.pix_fmt = shape.uyvy ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUYV422;
        } else {
            c.pix_fmt = AV_PIX_FMT_YUV420P;
            // Two seconds of frames: 30000/1001 gives 29 by integer division, so 58; 25/1 gives
            // 50.
            c.gop_size = 2 * (rate.num / std::max(rate.den, 1));
            c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c.thread_count = options.threads;
            av_opt_set(c.priv_data, "preset", "veryfast", 0);
            av_opt_set(c.priv_data, "crf", "18", 0);
        }
        // Containers that keep codec headers apart need the encoders to supply them out of band.
        if ((format->flags & AVFMT_GLOBALHEADER) != 0) {
            c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (const int opened = avcodec_open2(&c, videoCodec, nullptr); opened < 0) {
            error = "the " + name + " encoder did not open for " + std::to_string(shape.width) + "x" +
                    std::to_string(shape.height) + ": " + AvError(opened);
            return false;
        }
        videoStream = avformat_new_stream(context, nullptr);
        // The stream parameters are copied only after avcodec_open2, when the encoder has filled
        // in its extradata.
        avcodec_parameters_from_context(videoStream->codecpar, &c);
        videoStream->time_base = c.time_base;
        videoStream->avg_frame_rate = rate;
        videoStream->r_frame_rate = rate;
        videoStream->sample_aspect_ratio = c.sample_aspect_ratio;
        picture.reset(av_frame_alloc());
        picture->format = c.pix_fmt;
        picture->width = c.width;
        picture->height = c.height;
        // One picture buffer is reused for every frame.
        if (av_frame_get_buffer(picture.get(), 0) < 0) {
            error = "no memory for a picture";
            return false;
        }
        return true;
    }

    bool OpenAudio(const RecordAudioShape& wanted, std::string& error) {
        audio.reset(avcodec_alloc_context3(audioCodec));
        AVCodecContext& c = *audio;
        channels = wanted.channels;
        c.sample_fmt = AV_SAMPLE_FMT_S16;
        c.sample_rate = wanted.rate;
        av_channel_layout_default(&c.ch_layout, wanted.channels);
        // One sample per tick, so the sound pts count samples.
        c.time_base = AVRational{1, wanted.rate};
        if ((format->flags & AVFMT_GLOBALHEADER) != 0) {
            c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (const int opened = avcodec_open2(&c, audioCodec, nullptr); opened < 0) {
            error = std::string("the ") + audioCodec->name + " encoder did not open for " +
                    std::to_string(wanted.rate) + " Hz: " + AvError(opened);
            return false;
        }
        audioStream = avformat_new_stream(context, nullptr);
        avcodec_parameters_from_context(audioStream->codecpar, &c);
        audioStream->time_base = c.time_base;
        sound.reset(av_frame_alloc());
        return true;
    }

    // Samples in codec frames of the encoder's size (any size for PCM).
    bool EncodePending(bool all, std::string& error) {
        const std::size_t frameSamples =
            audio->frame_size > 0 ? static_cast<std::size_t>(audio->frame_size) : 1024;
        std::size_t at = 0;
        // With all set, a final short frame takes the rest. Example: stereo with a frame size of
        // 4608 and 10000 values pending gives one 4608-sample frame, leaving 784 values for later.
        while (pending.size() - at >= frameSamples * channels || (all && at < pending.size())) {
            const std::size_t samples = std::min(frameSamples, (pending.size() - at) / channels);
            if (samples == 0) {
                break;
            }
            av_frame_unref(sound.get());
            sound->format = AV_SAMPLE_FMT_S16;
            sound->sample_rate = audio->sample_rate;
            av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
            sound->nb_samples = static_cast<int>(samples);
            if (av_frame_get_buffer(sound.get(), 0) < 0) {
                error = "no memory for sound";
                return false;
            }
            std::memcpy(sound->data[0], pending.data() + at, samples * channels * sizeof(std::int16_t));
            sound->pts = nextSample;
            nextSample += static_cast<std::int64_t>(samples);
            at += samples * channels;
            if (!Encode(audio.get(), audioStream, sound.get(), error)) {
                return false;
            }
        }
        // Consumed values are removed once per call, not after each frame.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }
};

std::unique_ptr<RecordMuxer> RecordMuxer::Open(const RecordMuxerOptions& options, std::string& error,
                                               bool& fileError) {
    fileError = false;
    // The libraries' own chatter (encoder banners and statistics) stays off the progress line;
    // failures reach the user through the errors returned here.
    av_log_set_level(AV_LOG_ERROR);
    auto muxer = std::unique_ptr<RecordMuxer>(new RecordMuxer());
    muxer->m_impl = std::make_unique<Impl>();
    Impl& m = *muxer->m_impl;
    m.options = options;
    // Set true so that an early return below leaves any existing file at the path untouched.
    m.started = true;  // nothing to remove until the file exists
    const std::string ext = Extension(options.path);
    const char* container = ext == ".mkv"   ? "matroska"
                            : ext == ".avi" ? "avi"
                            : ext == ".mp4" ? "mp4"
                                            : nullptr;
    if (container == nullptr) {
        error = "-o " + options.path + ": the file's extension chooses the container: .mkv, .avi or .mp4";
        return nullptr;
    }
    m.format = av_guess_format(container, nullptr, nullptr);
    if (ext == ".mp4" && options.codec != "h264") {
        error = "-o " + options.path + ": an .mp4 file holds H.264 only (--codec h264, or use .mkv)";
        return nullptr;
    }
    if (options.subtitles && ext != ".mkv") {
        error = "--captions embedded: only a Matroska (.mkv) file holds a caption track";
        return nullptr;
    }
    if (options.codec == "ffv1") {
        m.videoCodec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    } else if (options.codec == "rawvideo") {
        m.videoCodec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    } else {
        m.videoCodec = avcodec_find_encoder_by_name("libx264");
        if (m.videoCodec == nullptr) {
            error = "--codec h264: this system's libavcodec has no H.264 encoder (libx264); use ffv1";
            return nullptr;
        }
    }
    if (m.videoCodec == nullptr) {
        error = "--codec " + options.codec + ": this system's libavcodec has no such encoder";
        return nullptr;
    }
    if (options.audio) {
        std::string audioCodec =
            options.audioCodec.empty() ? (ext == ".mp4" ? "flac" : "pcm") : options.audioCodec;
        // Any name other than flac selects 16-bit little-endian PCM.
        m.audioCodec = avcodec_find_encoder(audioCodec == "flac" ? AV_CODEC_ID_FLAC : AV_CODEC_ID_PCM_S16LE);
        if (m.audioCodec == nullptr ||
            avformat_query_codec(m.format, m.audioCodec->id, FF_COMPLIANCE_EXPERIMENTAL) != 1) {
            error = "--audio-codec " + audioCodec + ": a " + ext + " file cannot hold it";
            return nullptr;
        }
    }
    if (const int made = avformat_alloc_output_context2(&m.context, m.format, nullptr, options.path.c_str());
        made < 0) {
        error = "-o " + options.path + ": " + AvError(made);
        return nullptr;
    }
    // FLAC in MP4 is still marked experimental by this libavformat.
    m.context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Sparse caption packets must not hold the pictures back for long.
    m.context->max_interleave_delta = 1000000;
    // From here a muxer dropped before Start removes the file it created.
    m.started = false;
    if (const int opened = avio_open(&m.context->pb, options.path.c_str(), AVIO_FLAG_WRITE); opened < 0) {
        m.started = true;  // it was not created
        fileError = true;
        error = "cannot write " + options.path + ": " + AvError(opened);
        return nullptr;
    }
    return muxer;
}

RecordMuxer::~RecordMuxer() = default;

bool RecordMuxer::HasAudio() const {
    return m_impl->audioStream != nullptr;
}

std::uint64_t RecordMuxer::Bytes() const {
    const AVFormatContext* context = m_impl->context;
    if (context == nullptr || context->pb == nullptr) {
        return 0;
    }
    const std::int64_t at = avio_tell(context->pb);
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

bool RecordMuxer::HasSubtitles() const {
    return m_impl->subtitleStream != nullptr;
}

bool RecordMuxer::Start(const RecordVideoShape& video, const std::optional<RecordAudioShape>& audio,
                        std::string& error) {
    Impl& m = *m_impl;
    m.shape = video;
    // Odd widths are refused, since each 4-byte group holds two pixels.
    if (video.width <= 0 || video.height <= 0 || video.width % 2 != 0 || video.frameInterval <= 0) {
        error = "the video pin's format is no packed 4:2:2 picture the recorder can take";
        return false;
    }
    if (!m.OpenVideo(error)) {
        return false;
    }
    // Without an audio codec chosen at Open the shape is ignored, so HasAudio stays false.
    if (audio && m.audioCodec != nullptr && !m.OpenAudio(*audio, error)) {
        return false;
    }
    if (m.options.subtitles) {
        m.subtitleStream = avformat_new_stream(m.context, nullptr);
        m.subtitleStream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        m.subtitleStream->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        m.subtitleStream->time_base = AVRational{1, 1000};
        av_dict_set(&m.subtitleStream->metadata, "language", "eng", 0);
        av_dict_set(&m.subtitleStream->metadata, "title", "Closed captions (CC1)", 0);
    }
    // Set before the header write, so a file whose header failed is kept for inspection.
    m.started = true;
    if (const int wrote = avformat_write_header(m.context, nullptr); wrote < 0) {
        return m.WriteError(wrote, error);
    }
    m.headerWritten = true;
    return true;
}

bool RecordMuxer::WriteVideo(const std::uint8_t* data, std::size_t size, std::int64_t time,
                             std::string& error) {
    Impl& m = *m_impl;
    const int width = m.shape.width;
    const int height = m.shape.height;
    const std::size_t pitch = static_cast<std::size_t>(width) * 2;
    // Example: 720x480 needs 720 * 2 * 480 = 691200 bytes; a shorter buffer is skipped without
    // counting a frame.
    if (size < pitch * static_cast<std::size_t>(height)) {
        return true;  // a short buffer holds no whole picture
    }
    AVFrame& f = *m.picture;
    // The encoder may still reference the previous frame's buffer, so a fresh one is made if so.
    if (av_frame_make_writable(&f) < 0) {
        error = "no memory for a picture";
        return false;
    }
    // UYVY order is U Y V Y, so Y is at byte 1 and U at 0; YUYV order is Y U Y V, the opposite.
    const int y0 = m.shape.uyvy ? 1 : 0;
    const int u0 = m.shape.uyvy ? 0 : 1;
    if (f.format == AV_PIX_FMT_YUV422P) {
        for (int line = 0; line < height; ++line) {
            const std::uint8_t* in = data + line * pitch;
            std::uint8_t* y = f.data[0] + line * f.linesize[0];
            std::uint8_t* u = f.data[1] + line * f.linesize[1];
            std::uint8_t* v = f.data[2] + line * f.linesize[2];
            for (int x = 0; x < width / 2; ++x, in += 4) {
                y[2 * x] = in[y0];
                y[2 * x + 1] = in[y0 + 2];
                u[x] = in[u0];
                v[x] = in[u0 + 2];
            }
        }
    } else if (f.format == AV_PIX_FMT_YUV420P) {
        for (int line = 0; line < height; ++line) {
            const std::uint8_t* in = data + line * pitch;
            std::uint8_t* y = f.data[0] + line * f.linesize[0];
            for (int x = 0; x < width; ++x) {
                y[x] = in[2 * x + y0];
            }
        }
        // Each chroma line joins two lines of one field, so that the fields keep their colours.
        for (int row = 0; row < height / 2; ++row) {
            const int first = (row / 2) * 4 + row % 2;
            const int second = std::min(first + 2, height - 1);
            const std::uint8_t* a = data + first * pitch;
            const std::uint8_t* b = data + second * pitch;
            std::uint8_t* u = f.data[1] + row * f.linesize[1];
            std::uint8_t* v = f.data[2] + row * f.linesize[2];
            for (int x = 0; x < width / 2; ++x) {
                u[x] = static_cast<std::uint8_t>((a[4 * x + u0] + b[4 * x + u0] + 1) / 2);
                v[x] = static_cast<std::uint8_t>((a[4 * x + u0 + 2] + b[4 * x + u0 + 2] + 1) / 2);
            }
        }
    } else {
        for (int line = 0; line < height; ++line) {
            std::memcpy(f.data[0] + line * f.linesize[0], data + line * pitch, pitch);
        }
    }
    // Nearest rounding in frame slots; PASS_MINMAX leaves INT64_MIN and INT64_MAX unchanged.
    std::int64_t pts = av_rescale_q_rnd(time, kHundredNs, m.video->time_base,
                                        static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // Stamps closer than a frame apart still give each picture its own slot.
    if (m.lastVideoPts != AV_NOPTS_VALUE && pts <= m.lastVideoPts) {
        // Example: two stamps that both round to slot 7 give 7 and 8.
        pts = m.lastVideoPts + 1;
    }
    m.lastVideoPts = pts;
    f.pts = pts;
    f.interlaced_frame = 1;
    f.top_field_first = m.shape.topFieldFirst ? 1 : 0;
    f.sample_aspect_ratio = m.video->sample_aspect_ratio;
    if (!m.Encode(m.video.get(), m.videoStream, &f, error)) {
        return false;
    }
    ++m_videoFrames;
    return true;
}

bool RecordMuxer::WriteAudio(const std::uint8_t* data, std::size_t size, std::string& error) {
    Impl& m = *m_impl;
    if (m.audio == nullptr || m.channels <= 0) {
        return true;
    }
    // Whole sample frames only; trailing bytes of a partial one are dropped.
    const std::size_t samples = size / (static_cast<std::size_t>(m.channels) * sizeof(std::int16_t));
    const auto* first = reinterpret_cast<const std::int16_t*>(data);
    m.pending.insert(m.pending.end(), first, first + samples * m.channels);
    m_audioSamples += samples;
    return m.EncodePending(false, error);
}

bool RecordMuxer::WriteSilence(std::uint64_t samples, std::string& error) {
    Impl& m = *m_impl;
    if (m.audio == nullptr || m.channels <= 0) {
        return true;
    }
    // Zero samples appended, encoded like captured sound, so the track's pts stay continuous.
    m.pending.insert(m.pending.end(), samples * static_cast<std::uint64_t>(m.channels), 0);
    m_audioSamples += samples;
    return m.EncodePending(false, error);
}

bool RecordMuxer::WriteCaption(const std::string& text, std::int64_t start, std::int64_t duration,
                               std::string& error) {
    Impl& m = *m_impl;
    // Empty text writes nothing and is not an error.
    if (m.subtitleStream == nullptr || text.empty()) {
        return true;
    }
    Packet cue(av_packet_alloc());
    if (av_new_packet(cue.get(), static_cast<int>(text.size())) < 0) {
        error = "no memory for a caption";
        return false;
    }
    std::memcpy(cue->data, text.data(), text.size());
    // Millisecond stamps, the subtitle stream's time base; the duration is at least 1 ms.
    cue->pts = av_rescale_q(start, kHundredNs, m.subtitleStream->time_base);
    cue->dts = cue->pts;
    cue->duration =
        std::max<std::int64_t>(1, av_rescale_q(duration, kHundredNs, m.subtitleStream->time_base));
    cue->stream_index = m.subtitleStream->index;
    cue->flags |= AV_PKT_FLAG_KEY;
    if (const int wrote = av_interleaved_write_frame(m.context, cue.get()); wrote < 0) {
        return m.WriteError(wrote, error);
    }
    return true;
}

bool RecordMuxer::Finish(std::string& error) {
    Impl& m = *m_impl;
    // Returns at once if called again, or if no header was written.
    if (m.finished || m.context == nullptr || !m.headerWritten) {
        return true;
    }
    m.finished = true;
    std::string first;
    bool ok = true;
    if (m.audio != nullptr) {
        // The remaining samples go out as a short frame, then a null frame flushes the encoder.
        ok = m.EncodePending(true, first) && m.Encode(m.audio.get(), m.audioStream, nullptr, first);
    }
    std::string videoError;
    // The video flush runs even after a sound failure, but only the first error is reported.
    if (!m.Encode(m.video.get(), m.videoStream, nullptr, videoError) && ok) {
        ok = false;
        first = videoError;
    }
    // The trailer is written even after a failed write: the part already there stays playable.
    if (const int wrote = av_write_trailer(m.context); wrote < 0 && ok) {
        ok = m.WriteError(wrote, first);
    }
    // Flush and close errors are reported only if nothing failed earlier.
    if (m.context->pb != nullptr) {
        avio_flush(m.context->pb);
        if (m.context->pb->error < 0 && ok) {
            ok = m.WriteError(m.context->pb->error, first);
        }
        if (const int closed = avio_closep(&m.context->pb); closed < 0 && ok) {
            ok = m.WriteError(closed, first);
        }
    }
    if (!ok) {
        error = first;
    }
    return ok;
}

// The same lookup Open uses for --codec h264.
bool HaveH264Encoder() {
    return avcodec_find_encoder_by_name("libx264") != nullptr;
}

}  // namespace kvcap
