// kvcap prop list | get | set | support.
#include "tools/kvcap/PropCommand.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// Formats an item for messages as its table name with the number in brackets, e.g. "NAME (5)"; an
// identifier whose ItemName is empty reads "item 5" instead.
std::string Label(ULONG id) {
    const std::string name = ItemName(id);
    return name.empty() ? "item " + std::to_string(id) : name + " (" + std::to_string(id) + ")";
}

// The JSON form of one reply, shared by get and support. A reply of exactly four bytes is also
// decoded as a ULONG "value", copied out with memcpy. Any other length gets only the hex "bytes",
// and that is an empty string after a failure because SendProperty keeps no bytes then.
Json ReplyJson(const PropReply& reply) {
    Json out;
    out["status"] = Hex32(static_cast<ULONG>(reply.status));
    out["returned"] = reply.returned;
    if (reply.bytes.size() == sizeof(ULONG)) {
        ULONG value = 0;
        std::memcpy(&value, reply.bytes.data(), sizeof(value));
        out["value"] = value;
    }
    out["bytes"] = HexString(reply.bytes);
    return out;
}

// The request's own failure: its status and, for a short buffer, the length it needs.
Outcome RequestOutcome(const std::string& what, const PropReply& reply) {
    if (NT_SUCCESS(reply.status)) {
        return Outcome::Success();
    }
    std::string reason = what + ": " + StatusText(reply.status);
    // With a short buffer, `returned` carries the length the item wants, e.g. a get with --size 2
    // on an item of minimum 8 reports "(needs 8 bytes)".
    if (reply.status == STATUS_BUFFER_TOO_SMALL || reply.status == STATUS_BUFFER_OVERFLOW) {
        reason += " (needs " + std::to_string(reply.returned) + " bytes)";
    }
    // An item the filter does not carry leaves through kExitNotSupported with its own message, not
    // through the general failure built above.
    if (reply.status == STATUS_NOT_FOUND) {
        return {kExitNotSupported, reply.status, what + ": the filter does not carry this item"};
    }
    return Outcome::Failed(reply.status, reason);
}

// Probes every identifier of the name table and lists those the filter carries, in ascending id
// order, with the text rows and the JSON array built in the same pass. An item whose basic support
// fails with a status other than NOT_FOUND is still listed, with that status kept as
// support_status.
Outcome RunList(const GlobalOptions& options, PropFilter& filter) {
    Json items = Json::array();
    std::string text;
    for (const ULONG id : KnownItems()) {
        const ItemShape shape = ProbeItem(filter.handle, *filter.set, id);
        if (shape.status == STATUS_NOT_FOUND) {
            continue;
        }
        Json item;
        item["id"] = id;
        item["name"] = ItemName(id);
        item["access"] = AccessText(shape.access);
        item["minimum"] = shape.minimum;
        if (!NT_SUCCESS(shape.status)) {
            item["support_status"] = Hex32(static_cast<ULONG>(shape.status));
        }
        items.push_back(item);
        Appendf(text, "%4lu  %-40s %-8s %6lu\n", static_cast<unsigned long>(id), ItemName(id).c_str(),
                AccessText(shape.access).c_str(), static_cast<unsigned long>(shape.minimum));
    }
    Json out;
    out["status"] = Hex32(STATUS_SUCCESS);
    out["filter"] = filter.index;
    out["path"] = filter.path;
    out["set"] = kv::guid::ToString(*filter.set);
    out["count"] = items.size();
    out["items"] = items;
    std::string header;
    Appendf(
        header,
        "filter %lu %s, set %s: %zu items\n  id  name                                     access   minimum\n",
        static_cast<unsigned long>(filter.index), filter.path.c_str(),
        kv::guid::ToString(*filter.set).c_str(), items.size());
    // Drops the last row's newline so the text ends on that row; with no items, the header's own
    // newline ends it.
    if (!text.empty()) {
        text.pop_back();
    }
    PrintResultAsIs(options, out, header + text);
    return Outcome::Success();
}

// With --size, the buffer length is used as given, even below the item's minimum, so the refusal
// itself can be seen. Without it, ProbeItem picks the length; if basic support fails, its status
// becomes the reply and no get is sent.
Outcome RunGet(const GlobalOptions& options, PropFilter& filter, ULONG id, std::optional<ULONG> size) {
    PropReply reply;
    if (size) {
        reply = SendProperty(filter.handle, *filter.set, id, KSPROPERTY_TYPE_GET, *size);
    } else if (const ItemShape shape = ProbeItem(filter.handle, *filter.set, id); !NT_SUCCESS(shape.status)) {
        reply.status = shape.status;
    } else {
        // An item that takes any length gets the largest buffer.
        const ULONG length = shape.minimum != 0 ? shape.minimum : kMaxPropBuffer;
        // SendProperty trims the reply to `returned`, so a 65536-byte buffer answered with 12
        // bytes shows 12 bytes.
        reply = SendProperty(filter.handle, *filter.set, id, KSPROPERTY_TYPE_GET, length);
    }
    std::string text = Label(id) + ": ";
    // A four-byte reply is shown as a word in hex and decimal; anything else is shown as a length
    // and bytes, which reads "0 bytes" after a failure.
    if (reply.bytes.size() == sizeof(ULONG)) {
        ULONG value = 0;
        std::memcpy(&value, reply.bytes.data(), sizeof(value));
        text += Hex32(value) + " (" + std::to_string(value) + ")";
    } else {
        text +=
            std::to_string(reply.bytes.size()) + " bytes: " + Bytes(reply.bytes.data(), reply.bytes.size());
    }
    Json out = ReplyJson(reply);
    out["id"] = id;
    out["name"] = ItemName(id);
    // On failure, the text form prints nothing here and the message comes from RequestOutcome;
    // JSON output always prints the reply, so a script still gets the status and the needed
    // length.
    if (NT_SUCCESS(reply.status) || options.json) {
        PrintResultAsIs(options, out, text);
    }
    return RequestOutcome("prop get " + Label(id), reply);
}

// The value comes either from --hex bytes or from u32 words, never both. Each word is bounded to
// 32 bits and appended byte by byte from the ULONG's own memory. On a little-endian host, "1
// 0x0203" therefore sends 01000000 03020000.
Outcome RunSet(const GlobalOptions& options, PropFilter& filter, ULONG id, const PropArgs& args) {
    std::vector<std::uint8_t> value;
    if (!args.hex.empty()) {
        if (!args.values.empty()) {
            return Outcome::Usage("prop set: give the value as words or as --hex bytes, not both");
        }
        const auto bytes = ParseHexBytes(args.hex);
        if (!bytes) {
            return Outcome::Usage("--hex " + args.hex + ": expected pairs of hex digits");
        }
        value = *bytes;
    } else {
        if (args.values.empty()) {
            return Outcome::Usage("prop set: no value (u32 words, or --hex BYTES)");
        }
        for (const std::string& word : args.values) {
            unsigned long parsed = 0;
            Outcome failure;
            if (!Parse("VALUE", word, 0xFFFFFFFFul, parsed, failure)) {
                return failure;
            }
            const auto w = static_cast<ULONG>(parsed);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&w);
            value.insert(value.end(), b, b + sizeof(w));
        }
    }
    // The buffer length is exactly the value's length, so this keeps sets within the same bound
    // that --size has for get and support, and the cast to ULONG below cannot truncate.
    if (value.size() > kMaxPropBuffer) {
        return Outcome::Usage("prop set: the value is larger than " + std::to_string(kMaxPropBuffer) +
                              " bytes");
    }
    const PropReply reply = SendProperty(filter.handle, *filter.set, id, KSPROPERTY_TYPE_SET,
                                         static_cast<ULONG>(value.size()), value);
    Json out;
    out["status"] = Hex32(static_cast<ULONG>(reply.status));
    out["returned"] = reply.returned;
    out["id"] = id;
    out["name"] = ItemName(id);
    out["sent"] = HexString(value);
    if (NT_SUCCESS(reply.status) || options.json) {
        PrintResultAsIs(options, out, Label(id) + ": set " + Bytes(value.data(), value.size()));
    }
    return RequestOutcome("prop set " + Label(id), reply);
}

// Asks basic support with a 4096-byte buffer unless --size is given. The first ULONG of the answer
// is read as the access flags. The type id, members-list count and total size are decoded only
// when the answer holds a whole KSPROPERTY_DESCRIPTION, copied out with memcpy.
Outcome RunSupport(const GlobalOptions& options, PropFilter& filter, ULONG id, std::optional<ULONG> size) {
    const PropReply reply =
        SendProperty(filter.handle, *filter.set, id, KSPROPERTY_TYPE_BASICSUPPORT, size.value_or(4096));
    Json out = ReplyJson(reply);
    out["id"] = id;
    out["name"] = ItemName(id);
    std::string text = Label(id) + ":";
    if (NT_SUCCESS(reply.status) && reply.bytes.size() >= sizeof(ULONG)) {
        ULONG access = 0;
        std::memcpy(&access, reply.bytes.data(), sizeof(access));
        out["access"] = AccessText(access);
        text += " access " + AccessText(access);
        if (reply.bytes.size() >= sizeof(KSPROPERTY_DESCRIPTION)) {
            KSPROPERTY_DESCRIPTION description;
            std::memcpy(&description, reply.bytes.data(), sizeof(description));
            out["description_size"] = description.DescriptionSize;
            out["type"] = description.PropTypeSet.Id;
            out["members_lists"] = description.MembersListCount;
            Appendf(text, ", type %lu, %lu members lists, %lu bytes in all",
                    static_cast<unsigned long>(description.PropTypeSet.Id),
                    static_cast<unsigned long>(description.MembersListCount),
                    static_cast<unsigned long>(description.DescriptionSize));
        }
    }
    if (NT_SUCCESS(reply.status) || options.json) {
        PrintResultAsIs(options, out, text);
    }
    return RequestOutcome("prop support " + Label(id), reply);
}

}  // namespace

// Registers prop and its five subcommands, which all write into the one `args`, so `args` must
// outlive parsing. RunProp reads whichever fields the parsed subcommand filled. Exactly one
// subcommand is required.
PropCommands AddPropCommand(CLI::App& app, PropArgs& args) {
    PropCommands commands;
    commands.prop =
        app.add_subcommand("prop", "Start the device and send custom property requests to a filter");
    commands.prop->require_subcommand(1);
    // Every subcommand except sweep takes --filter; sweep walks all filters itself.
    const auto addFilter = [&](CLI::App* command) {
        command->add_option("--filter", args.filter,
                            "Filter index (kvcap info); default: the first with the set");
    };
    commands.list =
        commands.prop->add_subcommand("list", "Every item the filter carries: id, name, access, minimum");
    addFilter(commands.list);
    commands.get = commands.prop->add_subcommand("get", "Get an item's value");
    commands.get->add_option("ITEM", args.item, "Item number or name (KSPROPERTY_CUSTOM_SET_ optional)")
        ->required();
    // The range includes 0, so a request can be sent with no value buffer at all.
    commands.get->add_option("--size", args.size, "Value buffer length (default: the item's minimum)")
        ->check(CLI::Range(0u, kMaxPropBuffer));
    addFilter(commands.get);
    commands.set = commands.prop->add_subcommand("set", "Set an item's value");
    commands.set->add_option("ITEM", args.item, "Item number or name (KSPROPERTY_CUSTOM_SET_ optional)")
        ->required();
    commands.set->add_option("VALUE", args.values, "u32 words (decimal or 0x hex), sent little-endian");
    commands.set->add_option("--hex", args.hex, "The value as bytes in hex, e.g. 01020304");
    addFilter(commands.set);
    commands.support =
        commands.prop->add_subcommand("support", "Basic support of an item: access and declared values");
    commands.support->add_option("ITEM", args.item, "Item number or name (KSPROPERTY_CUSTOM_SET_ optional)")
        ->required();
    commands.support->add_option("--size", args.size, "Reply buffer length (default 4096)")
        ->check(CLI::Range(0u, kMaxPropBuffer));
    addFilter(commands.support);
    commands.sweep = commands.prop->add_subcommand(
        "sweep",
        "Every item of every filter x get, set, support x buffer lengths 0, 1, min-1, min, min+1, 4096 "
        "(sets write zeros: run it on an emulated device; a scratch settings store is used unless "
        "--registry is given)");
    return commands;
}

// Sweep is handed off first because it starts its own device. ITEM is resolved before the device
// starts, so a bad name costs no start. Whatever happens, the device is closed, and FirstFailure
// keeps a command failure ahead of a close failure.
Outcome RunProp(const GlobalOptions& options, const PropCommands& commands, const PropArgs& args) {
    if (commands.sweep->parsed()) {
        return RunPropSweep(options);
    }
    std::optional<ULONG> id;
    if (!commands.list->parsed()) {
        id = ParseItem(args.item);
        if (!id) {
            return Outcome::Usage("ITEM " + args.item +
                                  ": not an item number or name of the custom property set");
        }
    }
    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    Outcome outcome = device->StartOutcome();
    if (outcome.Ok()) {
        // PropFilters lives only in this block, so its filter handles are closed by its destructor
        // before device->Close() runs.
        PropFilters filters;
        if (PropFilter* filter = filters.Pick(args.filter, outcome)) {
            if (commands.list->parsed()) {
                outcome = RunList(options, *filter);
            } else if (commands.get->parsed()) {
                outcome = RunGet(options, *filter, *id, args.size);
            } else if (commands.set->parsed()) {
                outcome = RunSet(options, *filter, *id, args);
            } else {
                outcome = RunSupport(options, *filter, *id, args.size);
            }
        }
    }
    return FirstFailure(outcome, device->Close());
}

}  // namespace kvcap
