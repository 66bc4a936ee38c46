/*
 * Writes a pin's buffers in one of three forms that OpenFrameWriter chooses from the path: raw
 * bytes, a YUV4MPEG2 stream or a PCM WAVE file. Each writer holds a File, which closes its stream
 * on destruction or on Close only when it owns it, so standard output is flushed but left open.
 * The capture calls Write for each kept buffer and Finish once at the end; after Finish the File
 * holds null and every further Put fails.
 */
#include "tools/kvcap/CaptureFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ks/KsGuids.h"

namespace kvcap {

namespace {

class File {
  public:
    File(std::FILE* file, bool owned) : m_file(file), m_owned(owned) {}
    ~File() {
        if (m_owned && m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Put(const void* data, std::size_t size) {
        return m_file != nullptr && std::fwrite(data, 1, size, m_file) == size;
    }
    bool Close() {
        if (m_file == nullptr) {
            return false;
        }
        const bool flushed = std::fflush(m_file) == 0;
        // Flushing comes first so that an unowned stream such as stdout still gets its data out;
        // setting m_file to null makes later Puts and Closes fail and keeps the destructor from
        // closing the stream a second time.
        const bool closed = !m_owned || std::fclose(m_file) == 0;
        m_file = nullptr;
        return flushed && closed;
    }
    std::FILE* Get() { return m_file; }

  private:
    std::FILE* m_file;
    bool m_owned;
};

class RawWriter : public FrameWriter {
  public:
    explicit RawWriter(std::FILE* file) : m_file(file, true) {}
    bool Write(const std::uint8_t* data, std::size_t size) override { return m_file.Put(data, size); }
    bool Finish() override { return m_file.Close(); }

  private:
    File m_file;
};

// YUV4MPEG2 in planar 4:2:2: each packed YUY2 or UYVY picture is split into its Y, U and V planes.
class Y4mWriter : public FrameWriter {
  public:
    Y4mWriter(std::FILE* file, bool owned, const PictureShape& shape) : m_file(file, owned), m_shape(shape) {
        const std::size_t pixels = std::size_t{shape.width} * shape.height;
        // A Y plane of one byte per pixel plus U and V planes of half that each makes 2 bytes per
        // pixel, the same as the packed input.
        m_planes.resize(pixels * 2);
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        const std::size_t pixels = std::size_t{m_shape.width} * m_shape.height;
        if (size < pixels * 2) {
            return true;  // not a whole picture: nothing a player could show
        }
        // The header goes out with the first whole picture, so a capture that has none leaves the
        // file empty.
        if (!m_headerWritten) {
            char header[128];
            // An interval of zero or less takes the fixed 333667. The rate is written as
            // 10000000:interval, so an interval of 400000 gives 25 frames a second.
            const LONGLONG interval = m_shape.interval > 0 ? m_shape.interval : 333667;
            std::snprintf(header, sizeof(header), "YUV4MPEG2 W%lu H%lu F10000000:%lld It A1:1 C422\n",
                          static_cast<unsigned long>(m_shape.width),
                          static_cast<unsigned long>(m_shape.height), static_cast<long long>(interval));
            if (!m_file.Put(header, std::strlen(header))) {
                return false;
            }
            m_headerWritten = true;
        }
        const bool uyvy = m_shape.fourcc == MAKEFOURCC('U', 'Y', 'V', 'Y');
        std::uint8_t* y = m_planes.data();
        std::uint8_t* u = y + pixels;
        std::uint8_t* v = u + pixels / 2;
        // Each four-byte group holds two pixels: YUY2 orders them Y0 U Y1 V and UYVY orders them U
        // Y0 V Y1. A 4x2 picture of 16 bytes therefore yields 8 Y, 4 U and 4 V bytes; any bytes
        // past the picture are ignored.
        for (std::size_t i = 0; i < pixels / 2; ++i) {
            const std::uint8_t* quad = data + i * 4;
            y[2 * i] = quad[uyvy ? 1 : 0];
            y[2 * i + 1] = quad[uyvy ? 3 : 2];
            u[i] = quad[uyvy ? 0 : 1];
            v[i] = quad[uyvy ? 2 : 3];
        }
        static constexpr char kFrame[] = "FRAME\n";
        return m_file.Put(kFrame, sizeof(kFrame) - 1) && m_file.Put(m_planes.data(), m_planes.size());
    }
    bool Finish() override { return m_file.Close(); }

  private:
    File m_file;
    PictureShape m_shape;
    std::vector<std::uint8_t> m_planes;
    bool m_headerWritten = false;
};

// PCM in a RIFF WAVE file; the sizes are written when the capture ends.
class WavWriter : public FrameWriter {
  public:
    // The header is first written with a data size of 0 to reserve its 44 bytes, and Finish
    // rewrites it over them.
    WavWriter(std::FILE* file, const WAVEFORMATEX& wave) : m_file(file, true), m_wave(wave) { WriteHeader(); }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        m_bytes += size;
        return m_file.Put(data, size);
    }
    bool Finish() override {
        if (m_file.Get() == nullptr) {
            return false;
        }
        // Seeks back to the start, rewrites the header with the byte count and then closes; the
        // result is false if any of these steps failed.
        const bool rewound = std::fseek(m_file.Get(), 0, SEEK_SET) == 0;
        const bool written = rewound && WriteHeader();
        return m_file.Close() && written;
    }

  private:
    bool WriteHeader() {
        std::uint8_t header[44] = {};
        auto put32 = [&](std::size_t at, std::uint32_t value) { std::memcpy(header + at, &value, 4); };
        auto put16 = [&](std::size_t at, std::uint16_t value) { std::memcpy(header + at, &value, 2); };
        // A file past the format's 4 GB keeps the largest sizes it can state.
        const std::uint32_t data =
            static_cast<std::uint32_t>(std::min<std::size_t>(m_bytes, 0xFFFFFFFFu - 36));
        std::memcpy(header, "RIFF", 4);
        // The RIFF size counts everything after the first eight bytes: the remaining 36 bytes of
        // the header plus the data. That is why the data size is capped 36 below the 32-bit
        // maximum.
        put32(4, 36 + data);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        put32(16, 16);
        // Format tag 1 is PCM, and the 16-byte fmt chunk holds the fields that follow.
        put16(20, 1);
        put16(22, m_wave.nChannels);
        put32(24, m_wave.nSamplesPerSec);
        put32(28, m_wave.nAvgBytesPerSec);
        put16(32, m_wave.nBlockAlign);
        put16(34, m_wave.wBitsPerSample);
        std::memcpy(header + 36, "data", 4);
        put32(40, data);
        return m_file.Put(header, sizeof(header));
    }

    File m_file;
    WAVEFORMATEX m_wave;
    std::size_t m_bytes = 0;
};

bool EndsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool ShapeOf(const KSDATAFORMAT& format, ULONG formatSize, PictureShape& shape) {
    if (format.Specifier != FORMAT_VideoInfo || formatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        return false;
    }
    const auto& vih = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER&>(format).VideoInfoHeader;
    // A negative height marks a top-down picture, and the row count is its absolute value. A width
    // of zero or less, or a height of zero, gives no shape.
    if (vih.bmiHeader.biWidth <= 0 || vih.bmiHeader.biHeight == 0) {
        return false;
    }
    shape.width = static_cast<ULONG>(vih.bmiHeader.biWidth);
    shape.height =
        static_cast<ULONG>(vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight);
    shape.fourcc = vih.bmiHeader.biCompression;
    shape.interval = vih.AvgTimePerFrame;
    // The shape is filled in for other codes too, but only YUY2 and UYVY return true.
    return shape.fourcc == MAKEFOURCC('Y', 'U', 'Y', '2') || shape.fourcc == MAKEFOURCC('U', 'Y', 'V', 'Y');
}

}  // namespace

std::unique_ptr<FrameWriter> OpenFrameWriter(const std::string& path, const KSDATAFORMAT& format,
                                             ULONG formatSize, std::string& error) {
    // The format checks run before any file is opened, so a mismatched format leaves no file
    // behind. A path of '-' takes the y4m route to standard output, which is not owned.
    const bool y4m = path == "-" || EndsWith(path, ".y4m");
    PictureShape shape;
    if (y4m && !ShapeOf(format, formatSize, shape)) {
        error = path + ": a y4m stream takes a YUY2 or UYVY video format";
        return nullptr;
    }
    const bool wav = EndsWith(path, ".wav");
    if (wav && (format.Specifier != FORMAT_WaveFormatEx || formatSize < sizeof(KSDATAFORMAT_WAVEFORMATEX))) {
        error = path + ": a wav file takes a PCM audio format";
        return nullptr;
    }
    if (path == "-") {
        return std::make_unique<Y4mWriter>(stdout, false, shape);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (y4m) {
        return std::make_unique<Y4mWriter>(file, true, shape);
    }
    if (wav) {
        return std::make_unique<WavWriter>(
            file, reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX&>(format).WaveFormatEx);
    }
    // Any other suffix, .yuv and .vbi among them, receives the buffers' bytes unchanged.
    return std::make_unique<RawWriter>(file);
}

}  // namespace kvcap
