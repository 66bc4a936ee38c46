// kvprops: the capture filter's property page in a window. The device is started through the
// loaded driver (the emulated one by default), its capture filter opened as a filter object, and
// the page created through the class store from its registered CLSID, as an application's property
// frame does; Qt draws the page's windows.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "emulator/DeviceConfig.h"
#include "platform/registry/RegistryHost.h"
#include "platform/ui/Window.h"
#include "tools/kvprops/FrameWindow.h"
#include "tools/kvprops/LeakSuppressions.h"
#include "tools/kvprops/PageSession.h"

namespace {

// Long enough for the container's status and tooltip timers and every child page's first tick.
constexpr ULONG kFirstTicksMs = 1100;

// Index 1 and index 2 each get their own language id; every other index, 0 and any out-of-range
// value included, falls through to the third id.
LANGID LanguageOfIndex(ULONG index) {
    return index == 1 ? 2052 : index == 2 ? 1028 : 3081;
}

// The language as the page's selector stores it: 0 English, 1 simplified, 2 traditional Chinese.
std::optional<ULONG> ParseLanguage(const QString& text) {
    // Trimmed and upper-cased before matching, so " chs " and "zh-cn" both give 1. Any text not
    // listed gives nullopt, which main reports as a usage error.
    const QString name = text.trimmed().toUpper();
    if (name == "ENG" || name == "EN" || name == "0") {
        return 0;
    }
    if (name == "CHS" || name == "ZH-CN" || name == "1") {
        return 1;
    }
    if (name == "CHT" || name == "ZH-TW" || name == "2") {
        return 2;
    }
    return std::nullopt;
}

// The devices that can be opened: the emulated device of --device (any emu:VVVV:PPPP names one
// of another model), as "emu:VVVV:PPPP:BCD:MFR:PRD".
QStringList Devices(const std::string& device, std::string& error) {
    // A device string that does not parse returns an empty list with `error` set, and main treats
    // an empty list as a usage error.
    kv::emu::DeviceConfig config;
    if (!kv::emu::ParseEmulatedDevice(device, config, error)) {
        return {};
    }
    // The formatted id is "emu:" plus five hex fields and four colons, well inside 64 bytes, and
    // snprintf truncates rather than overruns.
    char id[64];
    std::snprintf(id, sizeof(id), "emu:%04X:%04X:%04X:%02X:%02X", config.vendorId, config.productId,
                  config.bcdDevice, config.iManufacturer, config.iProduct);
    return {QString::fromLatin1(id)};
}

// The reason always goes to stderr, and a message box is added only when `interactive` is true.
// The exit code is returned so that callers can write `return Fail(...)`. Usage errors pass false,
// so a bad command line never opens a dialog.
int Fail(bool interactive, int exitCode, const std::string& reason) {
    std::fprintf(stderr, "kvprops: %s\n", reason.c_str());
    if (interactive) {
        QMessageBox::critical(nullptr, QStringLiteral("kvprops"), QString::fromStdString(reason));
    }
    return exitCode;
}

// A screenshot needs no display: without one, Qt draws offscreen.
void OffscreenForScreenshots(int argc, char** argv) {
    // This runs before QApplication is constructed because Qt picks its platform plugin then.
    // Comparing only 12 characters matches both "--screenshot" and "--screenshot=FILE".
    bool screenshot = false;
    for (int i = 1; i < argc; ++i) {
        screenshot = screenshot || std::strncmp(argv[i], "--screenshot", 12) == 0;
    }
    if (screenshot && !std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY")) {
        // This is reached only when QT_QPA_PLATFORM is unset, so a platform the user chose is
        // never replaced.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenForScreenshots(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvprops"));
    QFont font = QApplication::font();
    font.setPixelSize(12);  // the pages' rows are laid out in pixels for this size
    QApplication::setFont(font);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The capture filter's property page in a window (the emulated device by default)."));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(
        "device", QStringLiteral("Device to open: emu:VVVV:PPPP[:BCD:MFR:PRD] (hex). Default emu:7E31:6522."),
        QStringLiteral("DEVICE"), QStringLiteral("emu:7E31:6522"));
    const QCommandLineOption registryOption("registry",
                                            QStringLiteral("Directory of the settings store and the class "
                                                           "store (classes.reg)."),
                                            QStringLiteral("DIR"));
    const QCommandLineOption languageOption(
        "language",
        QStringLiteral("Open the page in ENG, CHS or CHT (stored in the device as the page's own selector "
                       "does). Default: the language stored in the device."),
        QStringLiteral("LANG"));
    const QCommandLineOption screenshotOption(
        "screenshot",
        QStringLiteral(
            "Draw the window after the page's first timer ticks into a PNG FILE and exit (no display "
            "needed)."),
        QStringLiteral("FILE"));
    const QCommandLineOption listOption("list",
                                        QStringLiteral("List the devices that can be opened and exit."));
    const QCommandLineOption embeddedOption(
        "embedded", QStringLiteral("Run the driver in this process even when a device host (kvhostd) runs."));
    const QCommandLineOption hostOption("host",
                                        QStringLiteral("Send the requests to the running device host only."));
    parser.addOptions(
        {deviceOption, registryOption, languageOption, screenshotOption, listOption, embeddedOption, hostOption});
    parser.process(app);

    const bool screenshot = parser.isSet(screenshotOption);
    // Screenshots and the offscreen platform count as non-interactive, so a failure is reported on
    // stderr only.
    const bool interactive = !screenshot && QApplication::platformName() != QStringLiteral("offscreen");
    kvcap::GlobalOptions options;
    options.device = parser.value(deviceOption).toStdString();
    options.embedded = parser.isSet(embeddedOption);
    options.host = parser.isSet(hostOption);
    // This check runs before any device or store work, so a conflicting pair of options exits
    // without side effects.
    if (options.embedded && options.host) {
        return Fail(false, kvcap::kExitUsage, "--embedded and --host exclude each other");
    }
    if (parser.isSet(registryOption)) {
        if (parser.value(registryOption).isEmpty()) {
            return Fail(false, kvcap::kExitUsage, "--registry: an empty path names no directory");
        }
        options.registry = parser.value(registryOption).toStdString();
        // The store directory is set before PageSession::Open, so the session reads and writes
        // that directory.
        kv::registry::SetStoreDirectory(options.registry);
    }
    // `screenshot` already implies that the option is set, so only the empty value is left to
    // reject.
    if (screenshot && parser.value(screenshotOption).isEmpty()) {
        return Fail(false, kvcap::kExitUsage, "--screenshot: an empty path names no file");
    }
    std::optional<ULONG> language;
    if (parser.isSet(languageOption)) {
        language = ParseLanguage(parser.value(languageOption));
        if (!language) {
            return Fail(false, kvcap::kExitUsage,
                        "--language " + parser.value(languageOption).toStdString() + ": ENG, CHS or CHT");
        }
    }
    std::string error;
    // --device is validated here even for --list, so a bad device string fails the same way in
    // both modes.
    const QStringList devices = Devices(options.device, error);
    if (devices.isEmpty()) {
        return Fail(false, kvcap::kExitUsage, "--device " + options.device + ": " + error);
    }
    if (parser.isSet(listOption)) {
        for (const QString& device : devices) {
            std::printf("%s  emulated\n", device.toStdString().c_str());
        }
        return kvcap::kExitOk;
    }

    kvcap::Outcome failure;
    // A null session comes with `failure` filled in, and that exit code and reason are passed on
    // unchanged.
    auto session = kvprops::PageSession::Open(options, failure);
    if (!session) {
        return Fail(interactive, failure.exitCode, failure.reason);
    }
    if (language) {
        // The language is stored in the device before the page opens, so the page reads it as its
        // own. On failure the session is closed before exiting.
        if (const HRESULT hr = session->SetLanguage(*language); FAILED(hr)) {
            session->Close();
            return Fail(interactive, kvcap::kExitFailed, "the language could not be stored in the device");
        }
    }
    // The frame's title in the language the page opens in.
    SetThreadUILanguage(LanguageOfIndex(language ? *language : session->StoredLanguage()));
    int exitCode = kvcap::kExitOk;
    {
        // The window lives in its own block so that it is destroyed before session->Close(). It is
        // given the whole device list with the first entry as the current device.
        kvprops::FrameWindow window(devices, devices.front(), interactive);
        // On failure the window is closed before the session, the reverse of the order they were
        // opened in.
        if (const HRESULT hr = window.Open(kvprops::kCustomPropertyPage, session->FilterObject());
            FAILED(hr)) {
            window.Close();
            session->Close();
            return Fail(interactive, kvcap::kExitFailed, kvprops::PageOpenFailure(hr));
        }
        if (screenshot) {
            const QString path = parser.value(screenshotOption);
            // kFirstTicksMs lets the page's timers run once before the capture. A write failure
            // only records kExitFile, so the window and session are still closed and the store is
            // still flushed.
            if (!window.Screenshot(kFirstTicksMs, path)) {
                exitCode =
                    Fail(false, kvcap::kExitFile, "--screenshot " + path.toStdString() + ": cannot write it");
            }
        } else {
            // exec() blocks until the application quits, for example when the last window is
            // closed.
            window.Window().show();
            QApplication::exec();
        }
        window.Close();
    }
    // The close outcome is kept, not returned here, so that FlushAll runs whatever happened during
    // close.
    const kvcap::Outcome closed = session->Close();
    // An earlier nonzero exitCode wins over both later failures. A failed flush is reported ahead
    // of a failed close, and both are silent when exitCode already holds an error.
    if (const NTSTATUS flushed = kv::registry::FlushAll();
        !NT_SUCCESS(flushed) && exitCode == kvcap::kExitOk) {
        return Fail(false, kvcap::kExitFile, "the settings store could not be saved");
    }
    if (!closed.Ok() && exitCode == kvcap::kExitOk) {
        return Fail(false, closed.exitCode, closed.reason);
    }
    return exitCode;
}
