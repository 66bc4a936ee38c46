// kvcap edid and regtool: the maintenance tools of the property pages driven as a click drives
// them, on the started device.
#include "tools/kvcap/EdidCommand.h"

#include <CLI/CLI.hpp>

#include "proppage/RegisterTool.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/IniCommand.h"

namespace kvcap {

namespace {

// RunEdid and RunRegTool both pass this to WithPages, so the two commands open the pages with the
// same value.
constexpr ULONG kChildrenMs = 150;

// Maps each EdidResult kind to the string in the JSON "result" field. A value outside the five
// listed kinds yields "?".
const char* KindName(kv::proppage::EdidResult::Kind kind) {
    using Kind = kv::proppage::EdidResult::Kind;
    switch (kind) {
        case Kind::Matched:
            return "matched";
        case Kind::Mismatch:
            return "mismatch";
        case Kind::Saved:
            return "saved";
        case Kind::FileError:
            return "file-error";
        case Kind::BadImage:
            return "bad-image";
    }
    return "?";
}

}  // namespace

// Both verbs bind their options to the one EdidArgs because only one verb runs per invocation. The
// returned pointers let the caller tell which verb was parsed and pass `write` to match.
EdidCommands AddEdidCommand(CLI::App& app, EdidArgs& args) {
    auto* edid = app.add_subcommand("edid", "Write an EDID image to the device or read it into a file");
    edid->require_subcommand(1);
    EdidCommands commands{};
    commands.writeCommand =
        edid->add_subcommand("write", "Write FILE (1-256 bytes, valid block checksums) and read it back");
    commands.readCommand = edid->add_subcommand("read", "Read the device's 256 EDID bytes into FILE");
    for (CLI::App* command : {commands.writeCommand, commands.readCommand}) {
        // When the option is absent, the connector keeps EdidArgs' default "hdmi". The membership
        // check means RunEdid only ever sees hdmi, dvi or vga.
        command->add_option("--connector", args.connector, "hdmi, dvi or vga")
            ->check(CLI::IsMember({"hdmi", "dvi", "vga"}))
            ->capture_default_str();
        command->add_option("FILE", args.file, "The EDID image (X:\\... names a drive folder, see README)")
            ->required();
        command->add_option("--filter", args.filter, "Filter index (default: the first with the custom set)");
    }
    return commands;
}

// Drives the receiver page's EDID write or read on the started device and turns its EdidResult
// into JSON, text and an Outcome. `write` chooses which page call runs.
Outcome RunEdid(const GlobalOptions& options, const EdidArgs& args, bool write) {
    using kv::proppage::EdidConnector;
    // Any name other than dvi or vga maps to Hdmi. After the parser's check, that name can only be
    // "hdmi".
    const EdidConnector connector = args.connector == "dvi"   ? EdidConnector::Dvi
                                    : args.connector == "vga" ? EdidConnector::Vga
                                                              : EdidConnector::Hdmi;
    return WithPages(options, args.filter, kChildrenMs, [&](kv::proppage::ContainerPage& pages) {
        kv::proppage::ReceiverPage* receiver = pages.Receiver();
        if (receiver == nullptr) {
            return Outcome::Failed(STATUS_UNSUCCESSFUL, "edid: the receiver page was not created");
        }
        // The notice count is taken before the call, so only a notice this call raised is
        // reported, not one left from opening the pages. When there are several, the newest is
        // used.
        const size_t noticesBefore = pages.Signals().notices.size();
        const auto result =
            write ? receiver->WriteEdid(connector, args.file) : receiver->ReadEdid(connector, args.file);
        Json out;
        out["action"] = write ? "write" : "read";
        out["connector"] = args.connector;
        out["file"] = args.file;
        out["result"] = KindName(result.kind);
        std::string notice;
        if (pages.Signals().notices.size() > noticesBefore) {
            notice = pages.Signals().notices.back().text;
            out["message"] = notice;
        }
        if (!result.message.empty()) {
            out["detail"] = result.message;
        }
        // checksumsValid and accessItem are filled for every kind, but file and image errors
        // return before this JSON is printed.
        out["checksumsValid"] = result.checksumsValid;
        out["accessItem"] = kv::proppage::EdidAccessItem(connector);
        using Kind = kv::proppage::EdidResult::Kind;
        // File and image errors return a File outcome without printing anything. A mismatch prints
        // the JSON with a failing status and the first differing offset. Matched and Saved print
        // with success.
        switch (result.kind) {
            case Kind::FileError:
            case Kind::BadImage:
                return Outcome::File(STATUS_UNSUCCESSFUL, result.message);
            case Kind::Mismatch:
                out["firstDifference"] = result.firstDifference;
                // When the page raised no notice, `notice` is empty, so the text starts with a
                // space before the parenthesised detail.
                PrintResult(options, out, notice + " (" + result.message + ")", STATUS_UNSUCCESSFUL);
                return Outcome::Failed(STATUS_UNSUCCESSFUL, notice + " " + result.message);
            case Kind::Matched:
                PrintResult(options, out, notice, STATUS_SUCCESS);
                return Outcome::Success();
            case Kind::Saved: {
                std::string text = "256 bytes of the " + args.connector + " EDID saved to " + args.file;
                // A saved image whose block checksums fail is still a Saved result, reported as
                // success; the detail is appended to say so.
                if (!result.checksumsValid) {
                    text += " (" + result.message + ")";
                }
                PrintResult(options, out, text, STATUS_SUCCESS);
                return Outcome::Success();
            }
        }
        return Outcome::Success();
    });
}

// Returns the subcommand so the caller can test whether it was parsed. Each hex edit defaults to
// "0" from RegToolArgs, and capture_default_str shows that default in help.
CLI::App* AddRegToolCommand(CLI::App& app, RegToolArgs& args) {
    auto* tool = app.add_subcommand(
        "regtool", "The device page's register and I2C tool (Ctrl+D): one READ or WRITE button, hex edits");
    tool->add_option("BUTTON", args.button, "read, write (register) or i2c-read, i2c-write")
        ->required()
        ->check(CLI::IsMember({"read", "write", "i2c-read", "i2c-write"}));
    tool->add_option("--index", args.index, "Register index edit (hex digits)")->capture_default_str();
    tool->add_option("--value", args.value, "Register value edit (hex digits)")->capture_default_str();
    tool->add_option("--slave", args.slave, "I2C slave address edit (hex digits)")->capture_default_str();
    tool->add_option("--sub", args.sub, "I2C sub-address edit (hex digits)")->capture_default_str();
    tool->add_option("--data", args.data, "I2C data edit (hex digits)")->capture_default_str();
    tool->add_option("--filter", args.filter, "Filter index (default: the first with the custom set)");
    return tool;
}

// Replays one click of the device page's register tool. It opens the tool by hot key, fills its
// five edits from the arguments, presses the chosen button, and reports the edits and the debug
// lines that click produced.
Outcome RunRegTool(const GlobalOptions& options, const RegToolArgs& args) {
    using kv::proppage::RegisterTool;
    return WithPages(options, args.filter, kChildrenMs, [&](kv::proppage::ContainerPage& pages) {
        kv::proppage::DevicePage* device = pages.Device();
        if (device == nullptr) {
            return Outcome::Failed(STATUS_UNSUCCESSFUL, "regtool: the device page was not created");
        }
        // The tool is opened before its edits are filled and a button is pressed, the same order a
        // user follows.
        device->OnHotKey(kv::proppage::DevicePage::kHotKeyRegisterTool);
        auto& d = device->Model();
        d.SetText(RegisterTool::kIndex, args.index);
        d.SetText(RegisterTool::kValue, args.value);
        d.SetText(RegisterTool::kSlave, args.slave);
        d.SetText(RegisterTool::kSub, args.sub);
        d.SetText(RegisterTool::kData, args.data);
        // Any name other than read, write or i2c-read maps to kI2cWrite. After the parser's check,
        // that name can only be "i2c-write".
        const int button = args.button == "read"       ? RegisterTool::kRegRead
                           : args.button == "write"    ? RegisterTool::kRegWrite
                           : args.button == "i2c-read" ? RegisterTool::kI2cRead
                                                       : RegisterTool::kI2cWrite;
        // Both counts are taken before the click, so only the debug lines and beeps raised by this
        // command are examined.
        const size_t linesBefore = pages.Signals().debugLines.size();
        const size_t beepsBefore = pages.Signals().beeps.size();
        device->OnCommand(button);
        // A new beep means the page rejected the click. The newest debug line becomes the usage
        // error, and no JSON is printed.
        if (pages.Signals().beeps.size() > beepsBefore) {
            return Outcome::Usage(pages.Signals().debugLines.back());
        }
        Json out;
        out["button"] = args.button;
        // The edits are read back after the click, so the output shows what the command left in
        // them rather than the values passed in.
        out["index"] = d.Text(RegisterTool::kIndex);
        out["value"] = d.Text(RegisterTool::kValue);
        out["slave"] = d.Text(RegisterTool::kSlave);
        out["sub"] = d.Text(RegisterTool::kSub);
        out["data"] = d.Text(RegisterTool::kData);
        Json lines = Json::array();
        std::string text;
        for (size_t i = linesBefore; i < pages.Signals().debugLines.size(); ++i) {
            lines.push_back(pages.Signals().debugLines[i]);
        }
        out["debug"] = lines;
        // Register buttons summarise index and value. The I2C buttons summarise slave, sub-address
        // and data.
        if (args.button == "read" || args.button == "write") {
            Appendf(text, "index %s  value %s", d.Text(RegisterTool::kIndex).c_str(),
                    d.Text(RegisterTool::kValue).c_str());
        } else {
            Appendf(text, "slave %s  sub %s  data %s", d.Text(RegisterTool::kSlave).c_str(),
                    d.Text(RegisterTool::kSub).c_str(), d.Text(RegisterTool::kData).c_str());
        }
        PrintResult(options, out, text, STATUS_SUCCESS);
        return Outcome::Success();
    });
}

}  // namespace kvcap
