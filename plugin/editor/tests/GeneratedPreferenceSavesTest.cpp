// Generated sequences of what two or three plug-in instances do with their
// preferences, each with its own preference object of the one domain:
// values changed (a latency, a version text, a warning's switch), a "Don't
// show again" stored at once, instances closed (their objects write back)
// and opened again; closes that meet a full disk (a child process whose
// file-size limit stands for it) or are killed before they write or
// before the preferences are flushed (a child process killed there), and
// the preferences file damaged on disk.
//
// The rule checked after every step, against a reference of the stored
// preferences and of every instance:
// - the stored preferences hold each key as the last object that stored a
//   change of it (or stored it where none was stored) left it: an object
//   never writes back a value it did not change, so an older instance's
//   close never undoes a newer choice;
// - a close that fails or is killed leaves them as they were;
// - an instance opened reads what is stored, the defaults where nothing
//   is (a damaged file reads as nothing).
//
// TALVO_SAVE_SEQUENCES sets how many sequences run, TALVO_SAVE_SEED the
// first seed.
#include "plugin/editor/KPreferenceObject.h"

#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace generatedpreferencesaves {
namespace {

constexpr int kDefaultSequences = 8;
constexpr int kSteps = 30;
const char* const kDomain = "com.talvo.generatedsaves";
const char* const kFile = "/Users/tester/Library/Preferences/com.talvo.generatedsaves.plist";

// The keys, one of each kind, and their defaults.
enum Key { kSwitch, kLatency, kVersion, kKeys };
const char* const kNames[kKeys] = {"ShowOddBufferWarning", "Latency", "Version"};
const std::string kDefaults[kKeys] = {"true", "4000", ""};

struct Action {
    enum Kind { kOpen, kSet, kStoreAtOnce, kClose, kDamage } kind;
    int instance;
    int key;
    enum Fault { kNone, kFullDisk, kKilledBeforeWriting, kKilledBeforeFlushing } fault;
};

std::string Describe(const Action& a)
{
    static const char* const kKinds[] = {"open", "set", "store-at-once", "close", "damage"};
    static const char* const kFaults[] = {"", " full disk", " killed before writing", " killed before flushing"};
    std::ostringstream text;
    text << kKinds[a.kind];
    if (a.kind != Action::kDamage)
        text << " i" << a.instance;
    if (a.kind == Action::kSet)
        text << " " << kNames[a.key];
    if (a.kind == Action::kClose)
        text << kFaults[a.fault];
    return text.str();
}

std::vector<Action> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    const int instances = 2 + random.below(2);
    return platform::test::SeededRandom::Steps<Action>(kSteps, [&] {
        Action a{};
        a.kind = Action::Kind(random.weighted({1, 8, 3, 7, 1})); // open, set, store at once, close, damage
        a.instance = random.below(instances);
        a.key = random.below(kKeys);
        a.fault = Action::Fault(random.weighted({5, 1, 1, 1}));
        return a;
    });
}

// An instance's preference object, with the seams a killed close needs:
// its process killed as it starts writing back, or before the flush.
class InstancePreferences : public KPreferenceObject {
public:
    InstancePreferences() : KPreferenceObject(kDomain)
    {
        addBoolProperty(kNames[kSwitch], true);
        addLongProperty(kNames[kLatency], 4000);
        addStringProperty(kNames[kVersion], "");
        readAll();
    }
    void prepareTransfer(bool writing) override
    {
        if (writing && killAt == Action::kKilledBeforeWriting)
            ::raise(SIGKILL);
    }
    void synchronize() override
    {
        if (killAt == Action::kKilledBeforeFlushing)
            ::raise(SIGKILL);
        KPreferenceObject::synchronize();
    }

    std::string value(int key) const
    {
        switch (key) {
        case kSwitch:
            return getBoolProperty(kNames[key]) ? "true" : "false";
        case kLatency:
            return std::to_string(getLongProperty(kNames[key]));
        default:
            return getStringProperty(kNames[key]);
        }
    }
    void set(int key, const std::string& text)
    {
        if (key == kSwitch)
            setBoolProperty(kNames[key], text == "true");
        else if (key == kLatency)
            setLongProperty(kNames[key], std::stoll(text));
        else
            setStringProperty(kNames[key], text);
    }

    int killAt = Action::kNone;
};

using Values = std::array<std::optional<std::string>, kKeys>;

// The stored values of the keys ("true"/"false", the number, the text).
bool ReadStored(const std::string& plist, Values& values)
{
    values = {};
    if (plist.empty())
        return true;
    if (plist.find("</plist>") == std::string::npos)
        return false;
    for (int key = 0; key < kKeys; ++key) {
        const std::regex entry(std::string("<key>") + kNames[key] +
                               "</key>\\s*(<true/>|<false/>|<integer>(-?[0-9]+)</integer>|<string>([^<]*)</string>|<string/>)");
        std::smatch found;
        if (!std::regex_search(plist, found, entry))
            continue;
        const std::string tag = found[1];
        values[size_t(key)] = tag == "<true/>" ? "true" : tag == "<false/>" ? "false" : found[2].matched ? found[2].str() : found[3].str();
    }
    return true;
}

// An instance as the reference has it: each key as it read or last stored
// it, and now.
struct View {
    std::array<std::string, kKeys> base, now;
};

class Sequence {
public:
    std::string run(const Action& a)
    {
        const size_t i = size_t(a.instance);
        if (a.kind != Action::kDamage && !mObjects[i])
            return open(i);
        View& view = mViews[i];
        switch (a.kind) {
        case Action::kOpen:
            break;
        case Action::kSet: {
            const std::string value = a.key == kSwitch    ? (view.now[kSwitch] == "true" ? "false" : "true")
                                      : a.key == kLatency ? std::to_string(1000 + ++mValues)
                                                          : "v" + std::to_string(++mValues);
            mObjects[i]->set(a.key, value);
            view.now[size_t(a.key)] = value;
            break;
        }
        case Action::kStoreAtOnce: {
            const bool show = view.now[kSwitch] != "true";
            if (!mObjects[i]->storeBoolProperty(kNames[kSwitch], show))
                return "a choice could not be stored";
            view.now[kSwitch] = view.base[kSwitch] = show ? "true" : "false";
            mStored[kSwitch] = view.now[kSwitch];
            break;
        }
        case Action::kClose:
            return close(i, a);
        case Action::kDamage:
            mRoot.WriteFile(kFile, "<?xml version=\"1.0\"?><plist><dict><key>Lat");
            mStored = {};
            mDamaged = true;
            break;
        }
        return check();
    }

private:
    std::string open(size_t i)
    {
        mObjects[i] = std::make_unique<InstancePreferences>();
        for (int key = 0; key < kKeys; ++key)
            mViews[i].base[size_t(key)] = mViews[i].now[size_t(key)] = mStored[size_t(key)].value_or(kDefaults[key]);
        return check();
    }

    std::string close(size_t i, const Action& a)
    {
        const std::string before = mRoot.ReadFile(kFile);
        if (a.fault != Action::kNone) {
            const pid_t child = platform::test::ForkChild([&] {
                if (a.fault == Action::kFullDisk) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlimit full{64, 64};
                    if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
                        return 2;
                }
                // What the object's end does (its destructor's writeAll),
                // through the seams.
                mObjects[i]->killAt = a.fault;
                mObjects[i]->writeAll();
                return 0;
            });
            const int exit = platform::test::WaitChild(child);
            if (exit != (a.fault == Action::kFullDisk ? 0 : -1))
                return "the close in another process ended with " + std::to_string(exit);
            // This process's copy of that instance is gone with the other
            // process: it ends with the sequence, unchecked.
            mGone.push_back(std::move(mObjects[i]));
            // (A damaged file may have been set aside by then.)
            if (!mDamaged && mRoot.ReadFile(kFile) != before)
                return "a close that failed changed the preferences; " + check();
            return check();
        }
        mObjects[i].reset();
        const View& view = mViews[i];
        for (int key = 0; key < kKeys; ++key)
            if (view.now[size_t(key)] != view.base[size_t(key)] || !mStored[size_t(key)])
                mStored[size_t(key)] = view.now[size_t(key)];
        mDamaged = false;
        return check();
    }

    std::string check()
    {
        std::ostringstream wrong;
        Values stored;
        if (!mDamaged) {
            if (!ReadStored(mRoot.ReadFile(kFile), stored))
                wrong << "the preferences file is not whole; ";
            for (int key = 0; key < kKeys; ++key)
                if (stored[size_t(key)] != mStored[size_t(key)])
                    wrong << kNames[key] << " is stored as '" << stored[size_t(key)].value_or("(none)") << "', not '"
                          << mStored[size_t(key)].value_or("(none)") << "'; ";
        }
        for (size_t i = 0; i < mObjects.size(); ++i)
            for (int key = 0; mObjects[i] && key < kKeys; ++key)
                if (mObjects[i]->value(key) != mViews[i].now[size_t(key)])
                    wrong << "i" << i << " has " << kNames[key] << " '" << mObjects[i]->value(key) << "', not '"
                          << mViews[i].now[size_t(key)] << "'; ";
        return wrong.str();
    }

    platform::test::TempRoot mRoot;
    std::vector<std::unique_ptr<InstancePreferences>> mGone;
    Values mStored;
    bool mDamaged = false;
    std::array<std::unique_ptr<InstancePreferences>, 3> mObjects;
    std::array<View, 3> mViews;
    int mValues = 0;
};

TEST(GeneratedSaves, PreferencesKeepEveryInstancesNewerChoice)
{
    const std::string wrong = platform::test::FirstFailingRun<Sequence, Action>(
        platform::test::SequenceRange::FromEnvironment("SAVE", kDefaultSequences), Generate, Describe);
    EXPECT_TRUE(wrong.empty()) << wrong;
}

} // namespace
} // namespace generatedpreferencesaves
