/*
 * Implements the six stress scenarios and the step marker that the watchdog reports. RunStress
 * prepares a scenario once, calls Cycle repeatedly with the shared generator and a problem list,
 * then calls Finish and reads Work for the summary. DeviceScenario keeps one started device, with
 * formats negotiated for video, VBI and audio, for the whole run; the pins, props, sleep, faults
 * and soak scenarios build on it. Unplug instead starts and removes a fresh device every cycle.
 * Scenarios call MarkStressStep before each stage, so a hang can be located.
 */
#include "tools/kvcap/StressScenarios.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/Clock.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StressDevice.h"
#include "tools/kvcap/StressStreams.h"

namespace kvcap {

namespace {

// Only a pointer is held, so every step passed to MarkStressStep must outlive the run, as string
// literals do. It is atomic because the watchdog thread reads it while scenario threads write it.
std::atomic<const char*> g_step{"starting"};

// 10,000 units of 100 ns make one millisecond, so kSecond is 10,000,000 units.
constexpr LONGLONG kMillisecond = 10'000;  // in 100 ns units
constexpr LONGLONG kSecond = 1000 * kMillisecond;

const std::vector<std::string> kAllKinds = {"video", "vbi", "audio"};

// Sleeps in platform time, so the wall-clock length depends on the platform clock.
void SleepMs(LONGLONG milliseconds) {
    kv::clock::Sleep100ns(milliseconds * kMillisecond);
}

// Both bounds are inclusive: Between(random, 0, 2) yields 0, 1 or 2.
int Between(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// A wait also lasts this much real time: on a busy machine a fast clock must not cut it short.
constexpr auto kMinimumRealWait = std::chrono::seconds(10);

// Waits until the pins delivered `count` buffers more than `from`; false if `limit` of platform
// time (and the real minimum) ran out first.
bool WaitForBuffers(const StressPins& pins, std::uint64_t from, std::uint64_t count, LONGLONG limit) {
    // Gives up only once both the platform limit and kMinimumRealWait have passed. With a limit of
    // 5 * kSecond, a failing wait lasts at least 5 platform seconds and at least 10 real seconds.
    // Polls every 5 ms of platform time.
    const LONGLONG end = kv::clock::Now100ns() + limit;
    const auto realEnd = std::chrono::steady_clock::now() + kMinimumRealWait;
    while (pins.Delivered() < from + count) {
        if (kv::clock::Now100ns() > end && std::chrono::steady_clock::now() > realEnd) {
            return false;
        }
        SleepMs(5);
    }
    return true;
}

// A scenario that keeps one started device for the whole run.
class DeviceScenario : public StressScenario {
  public:
    explicit DeviceScenario(const GlobalOptions& options) : m_options(options) {}

    // Formats are negotiated once, for all three kinds, and reused by every cycle.
    Outcome Prepare() override {
        MarkStressStep("starting the device");
        std::string error;
        m_device = StressDevice::Start(m_options, error);
        if (!m_device) {
            return Outcome::NoDevice(STATUS_UNSUCCESSFUL, "stress: " + error);
        }
        MarkStressStep("negotiating the formats");
        return PrepareStressFormats(kAllKinds, m_formats);
    }
    std::filesystem::path StoreFile() const override { return m_device->StoreFile(); }
    // Destroying the device removes it through StressDevice's destructor.
    void Finish() override { m_device.reset(); }

  protected:
    // The formats of `kind` alone.
    std::vector<CapturePin> FormatsOf(const std::string& kind) const {
        // Always returns one entry. If several pins share the kind, the last one's format and
        // alternatives are copied.
        std::vector<CapturePin> formats(1);
        for (const CapturePin& pin : m_formats) {
            if (pin.kind == kind) {
                formats[0].kind = pin.kind;
                formats[0].format = pin.format;
                formats[0].alternatives = pin.alternatives;
            }
        }
        return formats;
    }

    // Opens and runs every pin kind; false (with the problem) when they cannot be run.
    bool RunAll(StressPins& pins, std::vector<std::string>& problems) {
        // Opening must come before running. A failing status from RunAll becomes a problem in hex.
        MarkStressStep("creating the pins");
        if (const Outcome opened = pins.Open(); !opened.Ok()) {
            problems.push_back(opened.reason);
            return false;
        }
        MarkStressStep("running the pins");
        if (const NTSTATUS status = pins.RunAll(); !NT_SUCCESS(status)) {
            problems.push_back("the pins did not run: " + Hex32(static_cast<unsigned long>(status)));
            return false;
        }
        return true;
    }

    // Counts what the pins delivered before they close.
    void Count(const StressPins& pins) { m_buffers += pins.Delivered(); }
    Json Work() const override { return Json{{"buffers", m_buffers.load()}}; }

    GlobalOptions m_options;
    std::unique_ptr<StressDevice> m_device;
    std::vector<CapturePin> m_formats;
    // Atomic because in the pins scenario several threads call Count at once.
    std::atomic<std::uint64_t> m_buffers{0};
};

// Random create / state change / close sequences on every pin kind from several threads.
class PinsScenario : public DeviceScenario {
  public:
    using DeviceScenario::DeviceScenario;

    // Runs four threads per cycle: one per kind, plus a second pin of a randomly chosen kind. The
    // cycle adds no problems of its own; hangs, kept resources and the store are judged by
    // RunStress afterwards.
    void Cycle(std::mt19937& random, std::vector<std::string>&) override {
        MarkStressStep("pin sequences");
        std::vector<std::string> kinds = kAllKinds;
        kinds.push_back(kAllKinds[static_cast<std::size_t>(Between(random, 0, 2))]);  // a second of one kind
        std::vector<std::thread> threads;
        for (const std::string& kind : kinds) {
            // Each seed is drawn from the shared generator on this thread, in order, before its
            // thread starts. A given --seed therefore makes the same choices whatever the threads'
            // timing.
            threads.emplace_back([this, kind, seed = random()] {
                std::mt19937 own(seed);
                auto pins = std::make_unique<StressPins>(FormatsOf(kind));
                // A pin refused (a second of its kind) is an answer, not a failure.
                bool open = pins->Open().Ok();
                const int steps = Between(own, 2, 7);
                for (int step = 0; step < steps; ++step) {
                    // A draw of 0–6 sets pin 0 to a random state from 0 to 3 when the pin is open.
                    // A draw of 7–8, or of 0–6 on an unopened pin, sleeps up to 200 ms. A draw of
                    // 9 counts the pin's buffers and replaces it with a freshly opened one.
                    const int what = Between(own, 0, 9);
                    if (what < 7 && open) {
                        pins->SetState(0, static_cast<KSSTATE>(Between(own, 0, 3)));
                    } else if (what < 9) {
                        SleepMs(Between(own, 0, 200));
                    } else {
                        Count(*pins);
                        pins = std::make_unique<StressPins>(FormatsOf(kind));  // closes the old pin first
                        open = pins->Open().Ok();
                    }
                }
                // Counts once more at the end, so the buffers of the pin in place when the thread
                // finishes are included.
                Count(*pins);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

// Random property requests from several threads while every pin streams.
class PropsScenario : public DeviceScenario {
  public:
    using DeviceScenario::DeviceScenario;

    // After the device starts, every known item is probed on every filter that carries the set;
    // only items whose probe succeeds are used in cycles.
    Outcome Prepare() override {
        Outcome outcome = DeviceScenario::Prepare();
        if (!outcome.Ok()) {
            return outcome;
        }
        MarkStressStep("probing the property items");
        m_filters = std::make_unique<PropFilters>();
        for (const PropFilter& filter : m_filters->All()) {
            if (!filter.set) {
                continue;
            }
            for (ULONG id : KnownItems()) {
                const ItemShape shape = ProbeItem(filter.handle, *filter.set, id);
                if (NT_SUCCESS(shape.status)) {
                    // Board maintenance items write the EEPROM and chips: read them, never write.
                    const bool writable = ItemName(id).rfind("DEBUG_", 0) != 0;
                    m_items.push_back({filter.handle, *filter.set, id, shape, writable});
                }
            }
        }
        // RunStress calls Finish and returns this outcome when no item answered.
        if (m_items.empty()) {
            return Outcome::NotSupported("stress: no filter of the device carries the custom property set");
        }
        return outcome;
    }

    // The filter handles are released before DeviceScenario::Finish destroys the device.
    void Finish() override {
        m_filters.reset();
        DeviceScenario::Finish();
    }

    void Cycle(std::mt19937& random, std::vector<std::string>& problems) override {
        StressPins pins(m_formats);
        if (!RunAll(pins, problems)) {
            return;
        }
        MarkStressStep("property requests");
        std::vector<std::thread> threads;
        // Three threads of 25 requests make 75 property requests per cycle while every pin
        // streams. The pins close when `pins` leaves scope after Count.
        for (int thread = 0; thread < 3; ++thread) {
            threads.emplace_back([this, seed = random()] {
                std::mt19937 own(seed);
                for (int request = 0; request < 25; ++request) {
                    Request(own);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        MarkStressStep("closing the pins");
        Count(pins);
    }

    Json Work() const override {
        Json work = DeviceScenario::Work();
        work["items"] = m_items.size();
        work["requests"] = m_requests.load();
        return work;
    }

  private:
    struct Item {
        kv::ks::client::KsHandle filter;
        GUID set;
        ULONG id;
        ItemShape shape;
        bool writable;
    };

    // Cycles only read m_items, so the threads share it without a lock; m_requests is atomic.
    void Request(std::mt19937& random) {
        ++m_requests;
        const Item& item =
            m_items[static_cast<std::size_t>(Between(random, 0, static_cast<int>(m_items.size()) - 1))];
        // Uses the probed minimum length, or 4 bytes when the probe gave 0. With a minimum of 8
        // the short request sends 7 bytes; with 0 it sends 3.
        const ULONG length = item.shape.minimum != 0 ? item.shape.minimum : 4;
        // Draws 0 to 4. A 0 (one in five) asks for basic support and a 1 reads with a buffer one
        // byte short. A 2 to 4 (three in five) reads the value in full and, when the item is
        // writable and allows set, writes the bytes just read back.
        switch (Between(random, 0, 4)) {
            case 0:  // what the item supports
                SendProperty(item.filter, item.set, item.id, KSPROPERTY_TYPE_BASICSUPPORT, 64);
                break;
            case 1:  // a value buffer one byte short
                SendProperty(item.filter, item.set, item.id, KSPROPERTY_TYPE_GET, length - 1);
                break;
            default: {  // read it, and write the same value back where it may be written
                const PropReply reply =
                    SendProperty(item.filter, item.set, item.id, KSPROPERTY_TYPE_GET, length);
                if (NT_SUCCESS(reply.status) && item.writable &&
                    (item.shape.access & KSPROPERTY_TYPE_SET) != 0) {
                    SendProperty(item.filter, item.set, item.id, KSPROPERTY_TYPE_SET, length, reply.bytes);
                }
                break;
            }
        }
    }

    std::unique_ptr<PropFilters> m_filters;
    std::vector<Item> m_items;
    std::atomic<std::uint64_t> m_requests{0};
};

// Surprise removal at a random point while video, VBI and audio stream; each cycle a new device.
class UnplugScenario : public StressScenario {
  public:
    explicit UnplugScenario(const GlobalOptions& options) : m_options(options) {}

    Outcome Prepare() override {
        // A first device before the level is taken: what the driver makes once per process (its
        // tables, the host's threads) is not a cycle's leak.
        std::vector<std::string> problems;
        // The warm-up uses its own generator with seed 0, so it is the same for every --seed and
        // draws nothing from the run's generator.
        std::mt19937 random(0);
        Cycle(random, problems);
        if (!problems.empty()) {
            // A problem in the warm-up fails Prepare with the first problem.
            return Outcome::NoDevice(STATUS_UNSUCCESSFUL, "stress: " + problems.front());
        }
        return Outcome::Success();
    }

    std::filesystem::path StoreFile() const override { return m_storeFile; }

    void Cycle(std::mt19937& random, std::vector<std::string>& problems) override {
        MarkStressStep("starting a new device");
        std::string error;
        std::unique_ptr<StressDevice> device = StressDevice::Start(m_options, error);
        if (!device) {
            problems.push_back("a new device did not start: " + error);
            return;
        }
        // Set as soon as the device starts, so the store check after the cycle reads this device's
        // file; if Start fails, the previous device's file stays.
        m_storeFile = device->StoreFile();
        MarkStressStep("negotiating the formats");
        std::vector<CapturePin> formats;
        if (const Outcome prepared = PrepareStressFormats(kAllKinds, formats); !prepared.Ok()) {
            problems.push_back(prepared.reason);
            return;
        }
        StressPins pins(formats);
        // Picks the point of the unplug: 0 before the pins open, 1 with the pins open but not run,
        // and 2 just after running them. A 3 unplugs after the first buffer and up to 300 ms of
        // streaming. The point also indexes m_unplugs, in the order of the names in Work.
        const int point = Between(random, 0, 3);
        if (point > 0) {
            MarkStressStep("creating the pins");
            if (const Outcome opened = pins.Open(); !opened.Ok()) {
                problems.push_back(opened.reason);
            }
        }
        if (point > 1) {
            MarkStressStep("running the pins");
            pins.RunAll();
        }
        if (point > 2) {
            MarkStressStep("streaming");
            // Waits up to 5 platform seconds, and at least the real minimum, for the first buffer.
            if (!WaitForBuffers(pins, 0, 1, 5 * kSecond)) {
                problems.push_back("no buffer arrived from the new device");
            }
            SleepMs(Between(random, 0, 300));
        }
        MarkStressStep("unplugging the device");
        ++m_unplugs[static_cast<std::size_t>(point)];
        // The order is unplug, a random 0–50 ms, Remove, then closing the pins and dropping the
        // device, so pins opened earlier are still open when the device is removed.
        device->Unplug();
        SleepMs(Between(random, 0, 50));
        MarkStressStep("removing the unplugged device");
        device->Remove();
        MarkStressStep("closing the removed device's pins");
        // Counted before Close, while the pins still report their deliveries.
        m_buffers += pins.Delivered();
        pins.Close();
        device.reset();
    }

    Json Work() const override {
        return Json{{"buffers", m_buffers},
                    {"unplugged_before_pins", m_unplugs[0]},
                    {"unplugged_with_pins_stopped", m_unplugs[1]},
                    {"unplugged_just_after_run", m_unplugs[2]},
                    {"unplugged_while_streaming", m_unplugs[3]}};
    }

  private:
    GlobalOptions m_options;
    std::filesystem::path m_storeFile;
    std::uint64_t m_buffers = 0;
    std::uint64_t m_unplugs[4] = {};
};

// D1, D2 or D3 and back to D0 while every pin streams; the streams must deliver again.
class SleepScenario : public DeviceScenario {
  public:
    using DeviceScenario::DeviceScenario;

    void Cycle(std::mt19937& random, std::vector<std::string>& problems) override {
        StressPins pins(m_formats);
        if (!RunAll(pins, problems)) {
            return;
        }
        MarkStressStep("streaming before the sleep");
        if (!WaitForBuffers(pins, 0, 1, 5 * kSecond)) {
            problems.push_back("no buffer arrived before the sleep");
        }
        // Depth 1 to 3 selects D1 to D3 as PowerDeviceD0 + depth, which relies on the device power
        // states being consecutive: depth 2 gives PowerDeviceD2.
        const int depth = Between(random, 1, 3);
        MarkStressStep("sleeping");
        // Slots 0, 1 and 2 count sleeps to D1, D2 and D3.
        ++m_sleeps[depth - 1];
        m_device->SetPower(static_cast<DEVICE_POWER_STATE>(PowerDeviceD0 + depth));
        SleepMs(Between(random, 0, 300));
        MarkStressStep("waking");
        m_device->SetPower(PowerDeviceD0);
        MarkStressStep("streaming after the wake");
        // Waits for two buffers beyond the count at waking, for up to 10 platform seconds and at
        // least the real minimum.
        if (!WaitForBuffers(pins, pins.Delivered(), 2, 10 * kSecond)) {
            problems.push_back("no buffer arrived after waking from D" + std::to_string(depth));
        }
        MarkStressStep("closing the pins");
        Count(pins);
    }

    Json Work() const override {
        Json work = DeviceScenario::Work();
        work["sleeps_d1"] = m_sleeps[0];
        work["sleeps_d2"] = m_sleeps[1];
        work["sleeps_d3"] = m_sleeps[2];
        return work;
    }

  private:
    std::uint64_t m_sleeps[3] = {};
};

// The emulated device's stream and control faults switched on and off while every pin streams.
class FaultsScenario : public DeviceScenario {
  public:
    using DeviceScenario::DeviceScenario;

    void Cycle(std::mt19937& random, std::vector<std::string>& problems) override {
        // Each round picks one of these ten fault texts uniformly.
        static const char* const kFaults[] = {
            "iso-drop=30",   "iso-short=30",    "iso-odd",       "iso-error=30",    "field-jitter",
            "stall-after=4", "no-audio-marker", "control-stall", "control-timeout", "i2c-busy",
        };
        StressPins pins(m_formats);
        if (!RunAll(pins, problems)) {
            return;
        }
        MarkStressStep("streaming with faults");
        // Runs 1 to 3 rounds. In each, the fault is on for 0–400 ms, then all faults are cleared
        // and the pins run clean for 0–100 ms.
        const int rounds = Between(random, 1, 3);
        for (int round = 0; round < rounds; ++round) {
            const char* fault = kFaults[Between(random, 0, static_cast<int>(std::size(kFaults)) - 1)];
            std::string error;
            if (!m_device->InjectFault(fault, error)) {
                problems.push_back(std::string("fault ") + fault + " refused: " + error);
            }
            // Counted even when the fault was refused.
            ++m_faults;
            SleepMs(Between(random, 0, 400));
            m_device->ClearFaults();
            SleepMs(Between(random, 0, 100));
        }
        MarkStressStep("closing the pins");
        Count(pins);
    }

    Json Work() const override {
        Json work = DeviceScenario::Work();
        work["faults"] = m_faults;
        return work;
    }

  private:
    std::uint64_t m_faults = 0;
};

// Hours at real speed: every pin streams the whole run, a streaming fault now and then; a cycle is
// a minute of platform time and ends with the figures.
class SoakScenario : public DeviceScenario {
  public:
    using DeviceScenario::DeviceScenario;

    // The pins are opened and run once here and stream through every cycle until Finish. A failure
    // here fails the run with the first problem.
    Outcome Prepare() override {
        Outcome outcome = DeviceScenario::Prepare();
        if (!outcome.Ok()) {
            return outcome;
        }
        m_pins = std::make_unique<StressPins>(m_formats);
        std::vector<std::string> problems;
        if (!RunAll(*m_pins, problems)) {
            return Outcome::Failed(STATUS_UNSUCCESSFUL, "stress: " + problems.front());
        }
        return outcome;
    }

    // The soak keeps its pins and device across cycles, so RunStress reports figures each minute
    // instead of comparing them with the level.
    bool ReturnsToLevel() const override { return false; }

    // The pins' buffers are counted before they close, and the pins close before the device is
    // removed.
    void Finish() override {
        if (m_pins) {
            Count(*m_pins);
        }
        m_pins.reset();
        DeviceScenario::Finish();
    }

    Json Work() const override {
        Json work = DeviceScenario::Work();
        work["faults"] = m_faults;
        return work;
    }

    void Cycle(std::mt19937& random, std::vector<std::string>& problems) override {
        static const char* const kFaults[] = {"iso-drop=20", "iso-short=20", "iso-odd", "iso-error=20",
                                              "field-jitter"};
        MarkStressStep("soaking");
        const std::uint64_t before = m_pins->Delivered();
        // Sixty one-second sleeps of platform time make a cycle about a minute. Each second has a
        // 1 in 30 chance (a draw of 0 from 0 to 29) of a fault lasting 1 to 5 s more, which
        // lengthens that minute. The result of InjectFault is not checked, and every attempt
        // counts in m_faults.
        for (int second = 0; second < 60; ++second) {
            if (Between(random, 0, 29) == 0) {
                std::string error;
                m_device->InjectFault(kFaults[Between(random, 0, static_cast<int>(std::size(kFaults)) - 1)],
                                      error);
                ++m_faults;
                SleepMs(Between(random, 1, 5) * 1000);
                m_device->ClearFaults();
            }
            SleepMs(1000);
        }
        // A minute fails only if not a single buffer arrived during it.
        if (m_pins->Delivered() == before) {
            problems.push_back("no buffer arrived in a minute");
        }
    }

  private:
    std::unique_ptr<StressPins> m_pins;
    std::uint64_t m_faults = 0;
};

}  // namespace

// These must be the same names MakeStressScenario accepts; the --scenario option is checked
// against this list.
std::vector<std::string> StressScenarioNames() {
    return {"pins", "props", "unplug", "sleep", "faults", "soak"};
}

// Returns null for any other name, which RunStress turns into a usage error.
std::unique_ptr<StressScenario> MakeStressScenario(const std::string& name, const GlobalOptions& options) {
    if (name == "pins") {
        return std::make_unique<PinsScenario>(options);
    }
    if (name == "props") {
        return std::make_unique<PropsScenario>(options);
    }
    if (name == "unplug") {
        return std::make_unique<UnplugScenario>(options);
    }
    if (name == "sleep") {
        return std::make_unique<SleepScenario>(options);
    }
    if (name == "faults") {
        return std::make_unique<FaultsScenario>(options);
    }
    if (name == "soak") {
        return std::make_unique<SoakScenario>(options);
    }
    return nullptr;
}

void MarkStressStep(const char* step) {
    g_step = step;
}

// Returns the last step marked, or "starting" before any step is marked.
const char* CurrentStressStep() {
    return g_step;
}

}  // namespace kvcap
