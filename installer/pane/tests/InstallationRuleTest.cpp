// The installation's rule (CFirmwareUpdateManager.h), checked as generated
// sequences through the installer pane on the fake Installer, the manager the
// pane makes and its update threads, on simulated synthesizers: packages
// whole, cut, damaged or with a bank's pair partner missing; one or two
// synthesizers, in update mode or normal operation; and one event: at a
// random command of the update a cancel, a power cut, the cable pulled (and
// plugged in again at once, or not until the end); in a chosen state of the
// manager (claim, wait, switch, restart wait, updates, end) a synthesizer
// pulled out, pulled and plugged in again, or swapped for another one plugged
// into its port, or the page removed (the Installer quits); the writes of a
// chosen bank refused until the installation ends; or a question with the
// user's answers in a generated order: the synthesizers in use by another
// user's program (or, without root, another program), no synthesizer at
// first, or a synthesizer that acknowledges its restart without making it;
// each answered through the pane's sheet with Retry, without an answer, Retry
// once the cause is gone, Cancel, or by quitting the Installer; or before its
// sheet: the cause gone just as the question is asked (the synthesizers
// plugged in, the restart made, the holder letting go) or the Installer quit
// once the pane asked for the sheet (the request left for the next
// installation). Each sequence also draws how late a sheet comes (the
// Installer's main thread held after each question, as on a loaded
// machine), how late the user answers it (up to 70 s), and the holders of
// the claim: another user's program of a drawn umask (022, 077, 027, 007,
// 0277) that lets go of a held claim or dies holding it, and a third user's
// program of that umask that held the claim and died before the
// installation. Throughout, at every point where the threads all wait,
// another program's registry and another user's program ask for the
// synthesizers; the other user's program claims before the installation and
// after it (claims of users in turn, a dead holder's claim free to them).
//
// Each run is checked against a reference of what each synthesizer holds and
// what the user was told (the page's last headline with it), and against the
// rule's invariants: success only with every claimed synthesizer holding the
// whole package, the manager ending only after its threads (nothing written
// after its end), the claim held from the manager's first step to its end and
// given up then (no other user able to remove or take it, no dead holder's
// claim refusing anyone), no command that changes anything sent to a
// synthesizer that was not claimed, no synthesizer whose completion mark is
// erased started into normal operation, every whole synthesizer the
// installation restarted back in normal operation at its end (a cancel and a
// page removed included), the progress never past its total, every question
// asked again after an answer that leaves it open (its sheet shown again), a
// sheet shown only for a question the manager has open (its status, the
// state waiting for the answer, the manager suspended) and nothing written
// while it is shown, a page removed leaving no manager behind. Every
// synthesizer not updated is then updated by a second installation, which
// shows no sheet.
//
// The update threads run in turn (the manager's overridable launch), so each
// sequence has one outcome; the events of a state come at the first point,
// from that state on, where every thread waits on the clock (a quiet point),
// so they come the same way in every run; a question is noted at the quiet
// point where it is first seen, before the main loop is served; the user
// answers a sheet at a quiet point. The packages are the smallest the reader
// allows (one or two firmware banks): a sequence costs one to three seconds
// under AddressSanitizer. Each event once (12 sequences), every answer to
// every question (9) and the answers before a sheet (5), in parts of two to
// four, and 4 drawn at random (the ThreadSanitizer build 3, 2, 2 and 1),
// each a test of its own; TALVO_INSTALLATION_SEED sets the seeds, and a
// failure names its seed and sequence: TALVO_INSTALLATION_FIRST=n
// TALVO_INSTALLATION_SEQUENCES=1 with the same seed runs that one again
// (--gtest_filter=*GeneratedSequences).
#include "cmake/BuildPaths.h"
#include "device/registry/testing/ClaimProgram.h"
#include "installer/manager/tests/UpdateManagerFixture.h"
#include "installer/pane/tests/PaneHarness.h"

#include "drivers/common/SynthesizerVendorCodes.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/testing/InterceptedVendor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace installer;
using namespace installer::test;
using namespace talvo::test;
using namespace talvo::vendor;
namespace script = platform::cocoa::script;

namespace {

// The manager with its update threads run one after the other; counts the
// live ones (a page removed leaves none).
class TurnsManager : public CFirmwareUpdateManager {
public:
    explicit TurnsManager(bool askUser) : CFirmwareUpdateManager(askUser) { ++sLive; }
    ~TurnsManager() override
    {
        (void)Wait(); /* false when never started or waited for already */
        --sLive;
    }
    static inline int sLive = 0;

protected:
    void LaunchThreads() override
    {
        for (FirmwareUpdateThread* thread : mUpdateThreads) {
            EXPECT_TRUE(thread->Start(true));
            EXPECT_TRUE(thread->Wait());
        }
    }
};

enum class Package { Whole, PartnerMissing, Cut, Damaged };
enum class Event {
    None,
    Cancel,
    PowerCut,
    CablePulled,
    Replugged,
    Swapped,
    Left,
    Returned,
    WriteRefused,
    PageRemoved,
    InUse,
    NoDevice,
    NoRestart,
};
constexpr int kEvents = 13;
// The user's answer to a question: Retry, the sheet closed without an
// answer, Retry once the cause is gone (the other program let go, the
// synthesizers plugged in, the synthesizer restarting as asked), Cancel, or
// the Installer quit. Two come before the sheet: the cause gone just as the
// question is asked (the synthesizers plugged in, the restart made; the other
// program letting go, whose sheet then still comes and is answered Retry),
// and the Installer quit after the pane asked for the sheet and before it was
// shown (the request left behind for the next installation).
enum class Answer { Retry, Unanswered, Fixed, Cancel, Quit, Comes, QuitBeforeItsSheet };

const char* Name(Package p)
{
    const char* names[] = {"whole", "partner missing", "cut", "damaged"};
    return names[int(p)];
}
const char* Name(Event e)
{
    const char* names[] = {"none",      "cancel",        "power cut",     "cable pulled",
                           "replugged", "swapped",       "left",          "pulled and returned",
                           "writes refused on bank",     "page removed",  "in use",
                           "no device", "restart never made"};
    return names[int(e)];
}
const char* Name(Answer a)
{
    const char* names[] = {"Retry", "no answer", "Retry once fixed", "Cancel", "quit", "the cause gone as asked",
                           "quit before its sheet"};
    return names[int(a)];
}
// An answer given before the question's sheet is shown.
bool BeforeItsSheet(Answer a) { return a == Answer::Comes || a == Answer::QuitBeforeItsSheet; }
// The umasks a holder of the claim runs with.
constexpr mode_t kUmasks[] = {022, 077, 027, 007, 0277};

// A boot-loader command of an update, by its code, its argument (a write's
// bank, an erase's pair number) and which of them it is.
struct Phase {
    uint8_t code;
    int argument;
    int nth;
};

bool InAState(Event e) { return e == Event::Swapped || e == Event::Left || e == Event::Returned || e == Event::PageRemoved; }
bool IsQuestion(Event e) { return e == Event::InUse || e == Event::NoDevice || e == Event::NoRestart; }

struct Sequence {
    Package package = Package::Whole;
    int devices = 1;
    bool inUpdateMode[2] = {true, true};
    bool current[2] = {false, false}; // holds the release the whole package carries
    Event event = Event::None;
    int target = 0;  // the device the event concerns
    Phase phase{};   // when it comes, for the events during the update
    int state = 0;   // the manager's state it comes in, for the events of a state
    int bank = 0;    // the bank whose writes are refused
    bool newcomerInUpdateMode = false; // the synthesizer swapped in
    std::vector<Answer> answers;       // the user's, in order, for a question
    // The Installer's main thread held this long after each question is
    // asked (its sheet late), and each sheet answered this long after it
    // is shown (virtual time).
    int sheetLateMs = 0;
    int answerLateMs = 0;
    // Another user's program of this umask held the claim and died before
    // the installation; the other user's program (the holder of "in use")
    // runs with it too, and lets go of a held claim by dying when asked.
    bool deadHolderBefore = false;
    mode_t holderUmask = 022;
    bool holderDies = false;

    std::string Describe() const
    {
        std::ostringstream out;
        out << Name(package) << " package, " << devices << " synthesizer(s) (";
        for (int i = 0; i < devices; ++i)
            out << (i ? ", " : "") << (inUpdateMode[i] ? "update" : "normal") << (current[i] ? " current" : "");
        out << "), " << Name(event) << " at device " << target;
        if (InAState(event))
            out << " in state " << state << (event == Event::Swapped && newcomerInUpdateMode ? " (newcomer in update mode)" : "");
        else if (event == Event::WriteRefused)
            out << " " << bank;
        else if (IsQuestion(event))
            for (Answer a : answers)
                out << ", " << Name(a);
        else
            out << " command '" << char(phase.code) << "' " << phase.argument << " #" << phase.nth;
        out << "; sheets " << sheetLateMs << " ms late, answered after " << answerLateMs << " ms; holders of umask 0"
            << std::oct << holderUmask << std::dec << (holderDies ? " dying" : "")
            << (deadHolderBefore ? ", one dead before" : "");
        return out.str();
    }
};

bool Written(Package p) { return p == Package::Whole || p == Package::PartnerMissing; }
// Whether a synthesizer is written with the package (one that holds the
// release is up to date with the whole package and only restarted).
bool Updated(const Sequence& s, int device) { return Written(s.package) && !(s.current[device] && s.package == Package::Whole); }
// The last answer of a question's plan.
Answer LastAnswer(const Sequence& s) { return s.answers.empty() ? Answer::Cancel : s.answers.back(); }
// The installation ended as a cancel ends: the user's Cancel, or the page
// removed (which cancels).
// The question's cause went away and the installation went on.
bool Fixed(const Sequence& s)
{
    return IsQuestion(s.event) && (LastAnswer(s) == Answer::Fixed || LastAnswer(s) == Answer::Comes);
}
bool EndsCancelled(const Sequence& s)
{
    return s.event == Event::Cancel || s.event == Event::PageRemoved || (IsQuestion(s.event) && !Fixed(s));
}

// What a cancel at a command leaves on the synthesizer being updated: it
// stops at the next safe point, with the firmware pair finished if it was
// being written, and with the mark written if its erase had begun.
struct CancelLeaves {
    bool pairNew;
    bool marked;
};
CancelLeaves AfterACancelAt(const Phase& phase)
{
    const bool beforeThePair = (phase.code == kCmdErase && phase.argument == 190 - 128 && phase.nth == 1) ||
                               (phase.code == kCmdErase && phase.argument == 254 - 128) ||
                               (phase.code == kCmdWriteFlash && phase.argument == 255);
    const bool atTheMark = (phase.code == kCmdErase && phase.argument == 190 - 128 && phase.nth == 2) ||
                           (phase.code == kCmdWriteFlash && phase.argument == 191);
    return {!beforeThePair, atTheMark};
}

// A command of an update with the package: the erases and the writes of the
// information copy, the firmware pair (bank 129 is copy A alone without its
// image: its last three blocks) and the mark.
Phase RandomPhase(std::mt19937& random, Package package)
{
    // Without its image, bank 129 is copy A alone: its blocks that are not
    // erased (the block holding the name stays erased on a device without one).
    const int bank129Blocks = package == Package::PartnerMissing ? 2 : 1024;
    const Phase phases[] = {
        {kCmdErase, 190 - 128, 1}, {kCmdErase, 254 - 128, 1}, {kCmdWriteFlash, 255, 1}, {kCmdErase, 0, 1},
        {kCmdWriteFlash, 128, 1},  {kCmdWriteFlash, 128, 0},  {kCmdWriteFlash, 129, 1}, {kCmdWriteFlash, 129, 0},
        {kCmdErase, 190 - 128, 2}, {kCmdWriteFlash, 191, 1},
    };
    Phase phase = phases[std::uniform_int_distribution<size_t>(0, std::size(phases) - 1)(random)];
    if (phase.nth == 0) // a block inside the bank, up to its last
        phase.nth = std::uniform_int_distribution<int>(2, phase.argument == 129 ? bank129Blocks : 1024)(random);
    return phase;
}

// The states an event of a state comes in: the claim (the registry's first
// look at the devices; the first scan follows in the next tick, which comes at
// once), the wait for the devices, the switch into update mode, the wait for
// the restarts, the updates, the end.
constexpr int kEventStates[] = {1, 3, 4, 5, 6, 8};
// The banks whose writes are refused: copy B of the information block, the
// firmware pair (bank 129 with copy A), the completion mark.
constexpr int kRefusedBanks[] = {255, 128, 129, 191};

// The listed sequences: each event once (the first, without an event, with
// two synthesizers restarted from normal operation together, one holding the
// release already; a package not read whole; a page removed in the updates
// and while a restart is under way), then every question with every answer
// (each plan ends in Retry once fixed, Cancel or quitting).
struct Listed {
    Event event;
    std::vector<Answer> answers;
    int state; // 0: drawn
    bool notWhole = false;
};
const std::vector<Listed>& ListedSequences()
{
    using A = Answer;
    static const std::vector<Listed> listed = {
        {Event::None, {}, 0},
        {Event::Cancel, {}, 0},
        {Event::PageRemoved, {}, 6},
        {Event::PowerCut, {}, 0},
        {Event::CablePulled, {}, 0},
        {Event::Replugged, {}, 0},
        {Event::Swapped, {}, 4}, // another one at a port whose synthesizer is to be restarted
        {Event::Left, {}, 5},    // pulled out while it restarts
        {Event::Returned, {}, 0},
        {Event::WriteRefused, {}, 0},
        {Event::None, {}, 0, true},
        {Event::PageRemoved, {}, 5}, // while a restart is under way
        // The questions.
        {Event::NoRestart, {A::Unanswered, A::Retry, A::Fixed}, 0},
        {Event::InUse, {A::Retry, A::Cancel}, 0},
        {Event::NoDevice, {A::Unanswered, A::Retry, A::Fixed}, 0},
        {Event::InUse, {A::Unanswered, A::Retry, A::Fixed}, 0},
        {Event::NoRestart, {A::Retry, A::Cancel}, 0},
        {Event::NoDevice, {A::Retry, A::Cancel}, 0},
        {Event::InUse, {A::Unanswered, A::Quit}, 0},
        {Event::NoRestart, {A::Retry, A::Quit}, 0},
        {Event::NoDevice, {A::Unanswered, A::Quit}, 0},
        // The cause gone just as the question is asked, and the Installer
        // quit before the sheet came (the next installation asks nothing).
        {Event::NoRestart, {A::Retry, A::Comes}, 0},
        {Event::NoDevice, {A::Comes}, 0},
        {Event::InUse, {A::Unanswered, A::Comes}, 0},
        {Event::NoDevice, {A::Unanswered, A::QuitBeforeItsSheet}, 0},
        {Event::NoRestart, {A::QuitBeforeItsSheet}, 0},
    };
    return listed;
}
constexpr int kListedEvents = 12;    // the first ones: the events
constexpr int kListedQuestions = 14; // then the questions

// Answers that leave the question open, then one that closes it.
std::vector<Answer> RandomAnswers(std::mt19937& random)
{
    auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    std::vector<Answer> answers;
    for (int open = pick(3); open > 0; --open)
        answers.push_back(pick(2) ? Answer::Retry : Answer::Unanswered);
    const Answer closing[] = {Answer::Fixed, Answer::Cancel, Answer::Quit, Answer::Comes, Answer::QuitBeforeItsSheet};
    answers.push_back(closing[pick(int(std::size(closing)))]);
    return answers;
}

Sequence RandomSequence(int n, std::mt19937& random)
{
    Sequence s;
    auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    const Package packages[] = {Package::Whole, Package::PartnerMissing, Package::Cut, Package::Damaged};
    const std::vector<Listed>& listed = ListedSequences();
    const bool isListed = n < int(listed.size());
    if (isListed)
        s.package = listed[size_t(n)].notWhole ? packages[2 + pick(2)] : packages[pick(2)];
    else
        s.package = packages[pick(int(std::size(packages)))];
    s.devices = 1 + pick(2);
    for (bool& mode : s.inUpdateMode)
        mode = pick(2) == 0;
    for (bool& current : s.current)
        current = pick(4) == 0;
    s.event = isListed ? listed[size_t(n)].event : Event(pick(kEvents));
    s.target = pick(s.devices);
    if (n == 0) { // without an event: two synthesizers restarted together, one holding the release already
        s.package = Package::Whole;
        s.devices = 2;
        s.current[0] = true;
        s.current[1] = false;
        s.inUpdateMode[0] = s.inUpdateMode[1] = false;
    }
    s.state = kEventStates[pick(int(std::size(kEventStates)))];
    if (isListed && listed[size_t(n)].state != 0)
        s.state = listed[size_t(n)].state;
    s.bank = kRefusedBanks[pick(int(std::size(kRefusedBanks)))];
    s.newcomerInUpdateMode = pick(2) == 0;
    // It is to be restarted when the event comes (a page removed while its
    // restart is under way), or it is the one whose restart is never made.
    const bool restarting = (InAState(s.event) && (s.state == 5 || (isListed && s.state == 4))) ||
                            s.event == Event::NoRestart;
    if (restarting)
        s.inUpdateMode[s.target] = false;
    if (s.event != Event::None)
        s.current[s.target] = false; // its update is what the event comes in
    s.phase = RandomPhase(random, s.package);
    if (IsQuestion(s.event))
        s.answers = isListed ? listed[size_t(n)].answers : RandomAnswers(random);
    // Drawn last: the draws above stay what they were for each seed.
    const int sheetLate[] = {0, 300, 1500, 3000};
    const int answerLate[] = {0, 2000, 20000, 70000};
    s.sheetLateMs = sheetLate[pick(int(std::size(sheetLate)))];
    s.answerLateMs = answerLate[pick(int(std::size(answerLate)))];
    s.deadHolderBefore = pick(2) == 0;
    s.holderUmask = kUmasks[pick(int(std::size(kUmasks)))];
    s.holderDies = pick(2) == 0;
    return s;
}

// The firmware header bank of the package: the one without bank 129 carries
// a version of its own, so that the whole package updates a device that
// holds it.
std::string Bank128(bool partnerMissing)
{
    return partnerMissing ? FirmwareHeaderBank(ReleasePackage::kBuild[0] + 1, "ZNOS 1.1.1")
                          : ReleasePackage::ReleaseBank(0, 128);
}

std::string PackageBytes(const Sequence& s, std::mt19937& random)
{
    const std::string whole = ReleasePackage::Bytes(2, 0, 0); // F000, F001 (and S128, S129)
    switch (s.package) {
    case Package::Whole: return whole;
    case Package::PartnerMissing: {
        ProductImageBuilder image;
        image.AddBank('F', 0, Bank128(true), BankForm::Records);
        return FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes();
    }
    case Package::Cut: return whole.substr(0, std::uniform_int_distribution<size_t>(1, whole.size() - 1)(random));
    case Package::Damaged: {
        ProductImageBuilder image;
        image.AddBank('F', 0, ReleasePackage::ReleaseBank(0, 128), BankForm::Records)
            .AddBank('F', 1, ReleasePackage::ReleaseBank(0, 129), BankForm::Records)
            .AddChunk("S300", std::string(35840, '\x11'));
        return FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes();
    }
    }
    return whole;
}

// Another program's registry (SecondClaimant) on a thread of its own, which
// lives as long as it does and never runs its run loop: the client's notices
// go there and are never taken (the test's thread runs the Installer's main
// loop, where they would be).
class ClaimantOnItsThread {
public:
    ClaimantOnItsThread()
        : mThread([this] {
              SecondClaimant claimant;
              std::unique_lock<std::mutex> lock(mLock);
              mClaimant = &claimant;
              mChanged.notify_all();
              mChanged.wait(lock, [this] { return mEnd; });
          })
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait(lock, [this] { return mClaimant != nullptr; });
    }
    ~ClaimantOnItsThread()
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mEnd = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    SecondClaimant& operator*() const { return *mClaimant; }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    SecondClaimant* mClaimant = nullptr;
    bool mEnd = false;
    std::thread mThread; // last: starts once the rest is made
};

// The longest a question may take to come back after an answer that leaves
// it open: the restarts' wait (30 s) and a tick, the sheet's second.
constexpr uint64_t kQuestionBackNs = 40 * platform::clock::kNsPerSec;
// The other user, a third one whose program dies holding the claim, and the
// message of each question's sheet.
constexpr uid_t kOtherUser = 4244;
constexpr uid_t kDeadHolderUser = 4245;
const char* const kInUseMessage = "Talvo ZN in use?";
const char* const kConnectMessage = "Installer cannot connect to your Talvo ZN.";

class InstallationRule : public CFirmwareUpdateManagerTest {
protected:
    int FurtherBanks() const override { return 0; }

    void SetUp() override
    {
        CFirmwareUpdateManagerTest::SetUp();
        // Another user's program, where the test may start one (root): the
        // root and its temporary folder open to it as the system's are.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
            ASSERT_EQ(::chmod(root.Host(platform::fs::TemporaryFolder()).c_str(), 01777), 0);
            other = std::make_unique<devicetest::OtherUsersProgram>(TALVO_CLAIM_PROGRAM, kOtherUser, root.HostPath());
            ASSERT_TRUE(other->Started()) << "the claim program as user " << kOtherUser;
        }
    }
    void TearDown() override
    {
        other.reset();
        TalvoFlasherPane::SetManagerFactory([](bool askUser) { return new CFirmwareUpdateManager(askUser); });
        CFirmwareUpdateManagerTest::TearDown();
    }

    static int Count(const char* name, int fallback)
    {
        const char* value = std::getenv(name);
        return value && *value ? std::atoi(value) : fallback;
    }

    // Erases and writes sent to any device (a restart gives a device a new
    // id on the bus).
    size_t AllFlashCommands() const
    {
        const std::vector<platform::usb::CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [](const platform::usb::CapturedTransfer& t) {
            return t.setup.bmRequestType == kOutRequestType && t.setup.wIndex == kBootCommand && !t.data.empty() &&
                   (t.data[0] == kCmdErase || t.data[0] == kCmdWriteFlash);
        }));
    }
    // Requests that change a synthesizer: the restart into update mode, and
    // every boot-loader command but the reads (a block, the revision, a
    // bank's CRC).
    size_t ChangingCommands(platform::usb::DeviceId id) const
    {
        const std::vector<platform::usb::CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [&](const platform::usb::CapturedTransfer& t) {
            if (t.device != id || t.setup.bmRequestType != kOutRequestType)
                return false;
            if (t.setup.wIndex == kRestartToBootLoader)
                return true;
            return t.setup.wIndex == kBootCommand && !t.data.empty() && t.data[0] != kCmdRead &&
                   t.data[0] != kCmdRevision && t.data[0] != kCmdBankCrc;
        }));
    }
    // The device in a root port now.
    platform::usb::DeviceId DeviceAt(uint8_t port) const
    {
        for (platform::usb::DeviceId id : bus.Devices()) {
            const auto info = bus.Info(id);
            if (info && !info->isHub && info->port == port && (info->parent == 0 || info->parent == bus.RootHub()))
                return id;
        }
        return 0;
    }

    // What a synthesizer holds of the firmware pair and the mark, against
    // what it held before.
    enum class Holds { Old, New, Other };
    struct Before {
        std::vector<uint8_t> bank128, bank129;
    };
    static std::vector<uint8_t> Head(const std::vector<uint8_t>& bank) // without copy A's place
    {
        return {bank.begin(), bank.begin() + sim::flashlayout::kInfoBlockOffset};
    }
    // The pair 128/129 is the old one or the new one as a whole.
    bool PairWhole(const Device& d, const Before& before, bool partnerMissing) const
    {
        const std::vector<uint8_t> b128 = Flash(d, 128), b129 = Flash(d, 129);
        const std::vector<uint8_t> new129 =
            partnerMissing ? std::vector<uint8_t>(32768, 0xFF) : Bytes(ReleasePackage::ReleaseBank(0, 129));
        const bool isNew = b128 == Bytes(Bank128(partnerMissing)) && Head(b129) == Head(new129);
        const bool isOld = b128 == before.bank128 && b129 == before.bank129;
        return isNew || isOld;
    }
    Holds WhatItHolds(const Device& d, const Before& before, bool partnerMissing) const
    {
        const std::vector<uint8_t> b128 = Flash(d, 128), b129 = Flash(d, 129), b255 = Flash(d, 255);
        const bool marked = Flash(d, 191)[0] == 0;
        const bool copyA = std::equal(b129.begin() + sim::flashlayout::kInfoBlockOffset, b129.end(),
                                      b255.begin() + sim::flashlayout::kInfoBlockOffset);
        if (marked && b128 == Bytes(Bank128(partnerMissing)) && copyA && PairWhole(d, before, partnerMissing))
            return Holds::New;
        if (marked && b128 == before.bank128 && b129 == before.bank129)
            return Holds::Old;
        return Holds::Other;
    }

    // Every thread of the test waits on the clock and none woken by its last
    // move is still on its way: nothing runs until the clock moves again.
    static bool Quiet()
    {
        using namespace platform::clock;
        return Sleepers() >= platform::mp::test::RunningTasks() + platform::cocoa::test::RunningThreads() &&
               NextWake() > Now();
    }
    // Runs the Installer's page and the threads until every one ended (or an
    // hour of virtual time passed): at each quiet point, before the clock
    // moves, the Installer's main loop is served and then `step` runs, on the
    // Installer's main thread; then the clock moves on, unless the step woke
    // a thread. The wait for a quiet point blocks rather than spins, so the
    // threads have the processor meanwhile. `beforeServe`, when given, runs
    // before the main loop is served (what it holds is held from then on).
    bool DrivePage(PaneSession& session, const std::function<void()>& step,
                   const std::function<void()>& beforeServe = {})
    {
        using namespace platform::clock;
        const auto running = [] { return platform::mp::test::RunningTasks() + platform::cocoa::test::RunningThreads(); };
        const uint64_t end = Now() + 3600 * kNsPerSec;
        for (;;) {
            const size_t n = running();
            if (n == 0) {
                if (beforeServe)
                    beforeServe();
                session.Serve();
                step();
                return true;
            }
            if (Now() > end)
                return false;
            if (!WaitForSleepers(n, 20) || NextWake() <= Now()) {
                std::this_thread::yield(); // a thread ended, or one woken is still on its way
                continue;
            }
            if (beforeServe)
                beforeServe();
            session.Serve();
            step();
            if (running() == n && Quiet()) {
                EXPECT_TRUE(AdvanceToNextWake());
                bus.Step(1);
            }
        }
    }
    // The Installer with its page entered; the manager the page makes runs
    // its update threads in turn and is noted in `made`.
    std::unique_ptr<PaneSession> OpenPage(CFirmwareUpdateManager*& made)
    {
        auto session = std::make_unique<PaneSession>();
        session->PlaceBundle(TALVO_PANE_RESOURCES_DIR, "/Contents/Resources");
        TalvoFlasherPane::SetManagerFactory([&made](bool askUser) { return made = new TurnsManager(askUser); });
        EXPECT_TRUE(session->installer.LoadWith(
            kBundlePath, [](NSBundle* bundle, InstallerSection* section) -> InstallerPane* {
                return new TalvoFlasherPane(bundle, section);
            }))
            << session->installer.Error();
        session->installer.Enter(InstallerDirectionForward);
        return session;
    }
    // The Installer quits while the installation runs: it deletes its page on
    // its main thread, which waits for the manager; the clock moves for the
    // threads meanwhile.
    void Quit(PaneSession& session)
    {
        WhileTheClockRuns([&] { session.installer.Quit(); }, [this] { bus.Step(1); });
    }

    void RunSequence(const Sequence& s, std::mt19937& random);
    void RunSequences(int first, int count);

    std::unique_ptr<devicetest::OtherUsersProgram> other;
};

void InstallationRule::RunSequence(const Sequence& s, std::mt19937& random)
{
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", PackageBytes(s, random)));
    ClaimantOnItsThread claiming; // made before the manager starts
    SecondClaimant& claimant = *claiming;
    const auto otherUsersProgram = [&](uid_t user) {
        auto program = std::make_unique<devicetest::OtherUsersProgram>(TALVO_CLAIM_PROGRAM, user, root.HostPath(),
                                                                        s.holderUmask);
        EXPECT_TRUE(program->Started()) << "the claim program as user " << user;
        return program;
    };
    // Claims of users in turn: a third user's program of the drawn umask
    // held the claim and died, its lock file left; another user's program
    // (of that umask too) claims and lets go before the installation (its
    // folder is there first): the dead holder's claim is free to it.
    if (other) {
        if (s.deadHolderBefore) {
            auto dying = otherUsersProgram(kDeadHolderUser);
            EXPECT_TRUE(dying->Holds()) << "the third user's program";
            dying->Dies();
        }
        other = otherUsersProgram(kOtherUser);
        EXPECT_TRUE(other->Claims()) << "another user's program, before the installation";
    }
    const bool partnerMissing = s.package == Package::PartnerMissing;
    std::vector<Device*> plugged;
    std::vector<Before> before;
    const auto plugAll = [&] {
        for (int i = 0; i < s.devices; ++i) {
            Device::Options options;
            options.bootLoader = s.inUpdateMode[i];
            options.content.info.serial = "DR00000000" + std::to_string(i + 1);
            if (s.current[i]) {
                options.content.build = ReleasePackage::kBuild[0];
                options.content.version = ReleasePackage::kVersion[0];
            }
            plugged.push_back(&devices.emplace_back(bus, uint8_t(i + 1), options));
            ASSERT_NE(plugged.back()->id, 0u);
            before.push_back({Flash(*plugged.back(), 128), Flash(*plugged.back(), 129)});
        }
        bus.SetCapture(true);
    };
    // No synthesizer at first: they are plugged in when the user fixes that.
    if (s.event != Event::NoDevice)
        plugAll();
    Device* const target = plugged.empty() ? nullptr : plugged[size_t(s.target)];
    const uint8_t targetPort = uint8_t(s.target + 1);

    // In use: another program holds the synthesizers when the installation
    // starts (another user's, where the test may start one).
    std::unique_ptr<Morvex::Threading::IPC::SharedMemory> heldHere;
    bool otherHolds = false;
    // The holder lets go, or dies holding (a new program of its user takes
    // its place for the claims after).
    const auto releaseHolder = [&] {
        if (otherHolds && s.holderDies) {
            other->Dies();
            other = otherUsersProgram(kOtherUser);
        } else if (otherHolds) {
            other->Release();
        }
        otherHolds = false;
        heldHere.reset();
    };
    if (s.event == Event::InUse) {
        if (other) {
            otherHolds = other->Holds();
            ASSERT_TRUE(otherHolds) << "another user's program holding the claim";
        } else {
            heldHere = std::make_unique<Morvex::Threading::IPC::SharedMemory>(
                TalvoDeviceManager::kSegmentName, TalvoDeviceManager::kSegmentSize, Morvex::Threading::IPC::Scope::System);
            ASSERT_TRUE(heldHere->IsFirstInstance()) << "another program holding the claim";
        }
    }

    CFirmwareUpdateManager* made = nullptr; // the manager the page made, until it deletes it
    // The event's seam: the target's boot-loader commands counted as they come.
    auto seen = std::make_shared<int>(0);
    const auto atThePhase = [phase = s.phase, seen](std::span<const uint8_t> command) {
        return command.size() >= 2 && command[0] == phase.code && command[1] == phase.argument &&
               ++*seen == phase.nth;
    };
    if (s.event == Event::Cancel)
        Intercept(*target->synth, target->vendor,
                  [&made, atThePhase](const platform::usb::SetupPacket& setup, std::span<uint8_t> data) {
                      if (setup.wIndex == kBootCommand && setup.bmRequestType == kOutRequestType && atThePhase(data))
                          made->UserWishesToCancel();
                      return std::optional<platform::usb::ControlReply>();
                  });
    auto refused = std::make_shared<int>(0);
    if (s.event == Event::WriteRefused)
        Intercept(*target->synth, target->vendor,
                  [bank = s.bank, refused](const platform::usb::SetupPacket& setup, std::span<uint8_t> data) {
                      const auto reply = Refuse(kCmdWriteFlash, bank)(setup, data);
                      *refused += reply ? 1 : 0;
                      return reply;
                  });
    // A synthesizer that acknowledges its restart into update mode without
    // making it.
    if (s.event == Event::NoRestart)
        Intercept(*target->synth, target->vendor, RestartNotMade(false));
    const bool cut = s.event == Event::PowerCut || s.event == Event::CablePulled || s.event == Event::Replugged;
    if (cut)
        target->vendor->CutWhen(atThePhase, s.event == Event::PowerCut);

    std::unique_ptr<PaneSession> session = OpenPage(made);
    ASSERT_NE(made, nullptr);
    bool pulled = false, stateEventCame = false, removed = false, tried = false;
    int eventState = 0; // the state the event of a state came in
    Device* newcomer = nullptr;
    size_t commandsAtTheEnd = SIZE_MAX;
    uint64_t pastTotal = 0;
    uint64_t lastQuietPoint = UINT64_MAX;
    bool claimed = false; // the manager claimed the synthesizers
    int otherAskedIn = -1; // the state the other user's program asked in last
    std::vector<int> claimedByTheOther; // the manager's states where another program got them
    std::vector<std::string> problems;  // what the user found wrong with the questions
    size_t sheetsSeen = 0, answered = 0;
    uint64_t openAnswerAt = 0; // an answer that leaves the question open: its question must come back
    uint32_t lastQuestion = 0;
    uint64_t askedAt = 0, holdUntil = 0, sheetShownAt = 0;
    int questionState = 0;          // the state the question was asked in
    bool holdWhileAsked = false;    // the main thread held until the manager leaves that state
    bool quitBeforeTheSheet = false; // the Installer quits once the pane asked for the sheet
    bool retryTheNextSheet = false;  // the in-use holder let go as asked: its sheet still comes
    bool sheetOpen = false;
    size_t writesAtTheSheet = 0;
    // The question's cause gone just as it is asked.
    const auto causeGone = [&] {
        if (s.event == Event::InUse) {
            releaseHolder();
            retryTheNextSheet = true;
        } else if (s.event == Event::NoDevice) {
            plugAll();
        } else { // the restart made after all: back in its boot loader
            EXPECT_TRUE(bus.Unplug(target->id));
            target->synth->SetVendorHandler(target->vendor);
            target->vendor->PowerUp(*target->synth, true);
            target->id = bus.Plug(target->synth, bus.RootHub(), targetPort);
        }
        // The manager settles these itself; the in-use one waits for Retry.
        holdWhileAsked = s.event != Event::InUse;
    };
    const auto remove = [&] {
        Quit(*session);
        removed = true;
        made = nullptr;
        commandsAtTheEnd = AllFlashCommands();
    };
    // A question asked: its sheet may come late (the Installer's main thread
    // held, as on a loaded machine), and the answer planned may come before
    // its sheet: the cause gone (the main thread held until the manager moved
    // on, or 40 s), or the Installer quit once the pane asked for the sheet.
    // Noted before the main loop is served, so that the sheet's timer never
    // comes first.
    const auto noteQuestion = [&] {
        if (removed)
            return;
        const uint64_t now = platform::clock::Now();
        const CFirmwareUpdateManager::Progress p = made->GetProgress();
        if (p.question != lastQuestion) {
            lastQuestion = p.question;
            openAnswerAt = 0; // asked again
            askedAt = now;
            questionState = made->GetState();
            holdUntil = now + uint64_t(s.sheetLateMs) * platform::clock::kNsPerMs;
            session->mainLoopHeld = s.sheetLateMs > 0;
            if (IsQuestion(s.event) && answered < s.answers.size() && BeforeItsSheet(s.answers[answered])) {
                session->mainLoopHeld = true;
                if (s.answers[answered++] == Answer::QuitBeforeItsSheet) {
                    quitBeforeTheSheet = true;
                } else {
                    causeGone();
                    holdUntil = std::max(holdUntil, holdWhileAsked ? now + kQuestionBackNs : 0);
                }
            }
        }
    };
    DrivePage(*session, [&] {
        if (removed)
            return;
        const CFirmwareUpdateManager::Progress p = made->GetProgress();
        pastTotal = std::max(pastTotal, p.step > p.total ? p.step - p.total : 0);
        if (!pulled && cut && target->vendor->CutTripped()) {
            pulled = bus.Unplug(DeviceAt(targetPort));
            if (s.event == Event::Replugged)
                target->id = bus.Plug(target->synth, bus.RootHub(), targetPort);
        }
        if (Quiet() && platform::clock::Now() != lastQuietPoint && !made->IsTerminated()) {
            lastQuietPoint = platform::clock::Now();
            const int state = made->GetState();
            // From its claim to its end, the manager holds the synthesizers:
            // no other program gets them, nor another user's, which can
            // neither remove nor move away the claim.
            claimed = claimed || (state >= 2 && state <= 8) || state == 10;
            if (claimed && claimant.Claims())
                claimedByTheOther.push_back(state);
            // The other user's program asks once in each state the manager
            // passes through (a process of its own answers more slowly).
            if (claimed && other && !otherHolds && state != otherAskedIn) {
                otherAskedIn = state;
                if (other->Claims())
                    claimedByTheOther.push_back(state);
            }
            if (claimed && other && !tried) {
                tried = true;
                EXPECT_FALSE(other->TakesOthers()) << "another user removed or moved the claim";
                if (claimant.Claims())
                    claimedByTheOther.push_back(state);
            }
            // A state without a point where the threads wait (the switch when
            // every synthesizer is in update mode already) passes the event on
            // to the next such point.
            if (InAState(s.event) && !stateEventCame && state >= s.state && state <= 8 &&
                (s.state != 5 || target->vendor->Mode() == sim::DeviceMode::BootLoader)) {
                stateEventCame = true;
                eventState = state;
                if (s.event == Event::PageRemoved) {
                    remove();
                    return;
                }
                pulled = bus.Unplug(DeviceAt(targetPort));
                if (s.event == Event::Returned)
                    target->id = bus.Plug(target->synth, bus.RootHub(), targetPort);
                if (s.event == Event::Swapped)
                    newcomer = &Plug(targetPort, s.newcomerInUpdateMode, "DR000000009");
            }
        }
        const uint64_t now = platform::clock::Now();
        if (quitBeforeTheSheet && (GUIIdleState != 0 || now > askedAt + 5 * platform::clock::kNsPerSec)) {
            EXPECT_NE(GUIIdleState.load(), 0) << "the pane did not ask for the sheet";
            remove(); // the request left behind
            return;
        }
        if (session->mainLoopHeld && !quitBeforeTheSheet &&
            (now >= holdUntil || (holdWhileAsked && made->GetState() != questionState))) {
            session->mainLoopHeld = false;
            holdWhileAsked = false;
        }
        // The user at the sheets, once one is shown and the drawn time later.
        // A sheet is shown only for a question the manager has open (its
        // status, the state waiting for the answer, the manager suspended),
        // and nothing is written while it is shown.
        const std::vector<script::ShownAlert>& sheets = script::ShownAlerts();
        if (sheets.size() > sheetsSeen) {
            sheetsSeen = sheets.size();
            sheetOpen = true;
            sheetShownAt = now;
            writesAtTheSheet = AllFlashCommands();
            openAnswerAt = 0;
            const int32_t status = made->GetCurrentStatus();
            const int state = made->GetState();
            const bool open = (status == CFirmwareUpdateManager::kStatusDeviceOccupied && state == 9) ||
                              (status == CFirmwareUpdateManager::kStatusAskUser && (state == 3 || state == 5));
            if (!open || !made->IsSuspended())
                problems.push_back("a sheet for a question that is not open: status " + std::to_string(status) +
                                   ", state " + std::to_string(state));
        }
        if (sheetOpen && AllFlashCommands() != writesAtTheSheet) {
            problems.push_back("written while a sheet was shown");
            writesAtTheSheet = AllFlashCommands();
        }
        if (sheetOpen && now >= sheetShownAt + uint64_t(s.answerLateMs) * platform::clock::kNsPerMs) {
            sheetOpen = false;
            const std::string message = sheets.back().messageText;
            if (retryTheNextSheet) { // the holder let go as it was asked: Retry
                retryTheNextSheet = false;
                if (message != kInUseMessage)
                    problems.push_back("sheet " + message + " where " + kInUseMessage + " was asked");
                EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertFirstButtonReturn)));
                return;
            }
            if (!IsQuestion(s.event) || answered == s.answers.size()) {
                // Not asked for: the in-use question is never asked (no other
                // program holds the synthesizers); the connect one is
                // answered with Cancel.
                if (message == kInUseMessage)
                    problems.push_back("the manager found its claim taken");
                EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertSecondButtonReturn)));
                return;
            }
            const char* expected = s.event == Event::InUse ? kInUseMessage : kConnectMessage;
            if (message != expected)
                problems.push_back("sheet " + message + " where " + expected + " was asked");
            const Answer answer = s.answers[answered++];
            switch (answer) {
            case Answer::Retry: EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertFirstButtonReturn))); break;
            case Answer::Unanswered: EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertThirdButtonReturn))); break;
            case Answer::Cancel: EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertSecondButtonReturn))); break;
            case Answer::Fixed:
                if (s.event == Event::InUse)
                    releaseHolder();
                else if (s.event == Event::NoDevice)
                    plugAll();
                else
                    target->synth->SetVendorHandler(target->vendor); // it restarts as asked now
                EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertFirstButtonReturn)));
                break;
            case Answer::Quit: remove(); return;
            case Answer::Comes:
            case Answer::QuitBeforeItsSheet: break; // before a sheet: not here
            }
            if (answer == Answer::Retry || answer == Answer::Unanswered)
                openAnswerAt = platform::clock::Now();
        }
        if (openAnswerAt && platform::clock::Now() > openAnswerAt + kQuestionBackNs) {
            problems.push_back(std::string("the question was not asked again after answer ") +
                               std::to_string(answered) + " (" + Name(s.answers[answered - 1]) + ")");
            openAnswerAt = 0;
            made->UserWishesToCancel(); // the way out the page no longer offers
        }
        if (commandsAtTheEnd == SIZE_MAX && made->IsTerminated())
            commandsAtTheEnd = AllFlashCommands();
    }, noteQuestion);
    releaseHolder();
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;
    if (IsQuestion(s.event) && Written(s.package)) {
        EXPECT_EQ(answered, s.answers.size()) << "the questions asked, against the answers planned";
    }

    // What the user was told: the page's outcome, then Continue; or, for a
    // page removed, no manager left behind.
    bool okay = false;
    int32_t status = CFirmwareUpdateManager::kStatusCancelled;
    if (removed) {
        EXPECT_EQ(TurnsManager::sLive, 0) << "the manager outlived its page";
        EXPECT_EQ(UpdateManager.load(), nullptr);
        EXPECT_NE(root.ReadFile(kCommon + "Talvo Flasher Log.txt").rfind("done\r\n"), std::string::npos)
            << "the manager did not end";
    } else {
        ASSERT_TRUE(made->IsTerminated()) << "state " << made->GetState() << ", status "
                                             << made->GetCurrentStatus();
        okay = made->AllUpdatesOkay();
        status = made->GetCurrentStatus();
        session->Serve();
        EXPECT_TRUE(session->installer.NextEnabled());
        const char* outcome = okay ? "StatusFinished"
                                   : status == CFirmwareUpdateManager::kStatusCancelled ? "StatusUserCancelled"
                                                                                        : "StatusFinishedErr";
        EXPECT_EQ(session->Pane()->uiHeadlineText.stringValue(), session->Text(outcome));
        EXPECT_TRUE(session->installer.Continue());
        EXPECT_EQ(TurnsManager::sLive, 0);
        made = nullptr;
    }
    session.reset();

    bool came = *seen >= s.phase.nth;
    if (InAState(s.event))
        came = stateEventCame;
    if (s.event == Event::WriteRefused)
        came = *refused > 0;
    if (IsQuestion(s.event))
        came = answered > 0;
    if (Written(s.package) && s.event != Event::None) {
        EXPECT_TRUE(came) << "the event never came";
    }

    // The rule's invariants.
    EXPECT_EQ(AllFlashCommands(), commandsAtTheEnd) << "written after the manager ended";
    EXPECT_EQ(pastTotal, 0u) << "progress past its total";
    EXPECT_TRUE(claimedByTheOther.empty()) << "another program got the synthesizers in state " << claimedByTheOther[0];
    EXPECT_TRUE(claimant.Claims()) << "the claim was not given up at the end";
    // A synthesizer swapped in after the scan was not claimed: nothing that
    // changes it is sent to it (what identifies it may be read).
    if (newcomer && eventState >= 3) {
        EXPECT_EQ(ChangingCommands(newcomer->id), 0u) << "the newcomer was sent commands";
    }
    bus.Step(5); // a restart asked for at the end is made
    const bool targetOffTheBus = pulled && s.event != Event::Replugged && s.event != Event::Returned;
    for (size_t i = 0; i < plugged.size(); ++i) {
        const bool away = (int(i) == s.target && targetOffTheBus) || !plugged[i]->vendor->Powered();
        if (away)
            continue;
        SCOPED_TRACE(plugged[i]->content.info.serial);
        if (Flash(*plugged[i], 191)[0] != 0) {
            EXPECT_EQ(plugged[i]->vendor->Mode(), sim::DeviceMode::BootLoader) << "started with its completion mark erased";
        } else if (!s.inUpdateMode[i] && !(int(i) == s.target && (pulled || s.event == Event::Swapped || s.event == Event::Returned))) {
            // Restarted by the installation and whole: back in normal
            // operation at its end, however it ended.
            EXPECT_EQ(plugged[i]->vendor->Mode(), sim::DeviceMode::Normal) << "left in its boot loader";
        }
    }

    // The reference: what the user was told, and what each synthesizer holds.
    // The target left before anything was written to it (or before it was
    // even claimed), or another one took its place.
    const bool targetLeftUnwritten = came && (s.event == Event::Swapped || s.event == Event::Left) && eventState <= 5;
    const bool fixed = Fixed(s);
    if (!Written(s.package)) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusError);
        for (const Device* d : plugged)
            EXPECT_EQ(ChangingCommands(d->id), 0u);
    } else if (s.event == Event::None || fixed) {
        EXPECT_TRUE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusFinished);
    } else if (s.event == Event::WriteRefused) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusFinished);
        EXPECT_EQ(Flash(*target, 191)[0], 0xFF) << "a failed update marked complete";
    } else if (EndsCancelled(s)) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusCancelled);
        // Cancelled before anything was claimed or switched: nothing touched.
        if (s.event == Event::InUse || s.event == Event::NoDevice) {
            for (const Device* d : plugged) {
                EXPECT_EQ(ChangingCommands(d->id), 0u) << d->content.info.serial;
            }
        }
    } else if (!InAState(s.event)) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusFinished);
    } else if (targetLeftUnwritten && eventState >= 3) {
        EXPECT_FALSE(okay) << "a claimed synthesizer left, and the installation reported success";
    }
    if (newcomer && eventState <= 2 && okay) { // there at the first scan: claimed and updated like any
        EXPECT_EQ(WhatItHolds(*newcomer, {Flash(*newcomer, 128), Flash(*newcomer, 129)}, partnerMissing), Holds::New);
    }
    for (size_t i = 0; i < plugged.size(); ++i) {
        SCOPED_TRACE(plugged[i]->content.info.serial);
        const Holds holds = WhatItHolds(*plugged[i], before[i], partnerMissing);
        const bool isTarget = int(i) == s.target;
        if (okay && !(isTarget && targetLeftUnwritten)) {
            EXPECT_EQ(holds, Updated(s, int(i)) ? Holds::New : Holds::Old);
        }
        if (!Updated(s, int(i)) || (isTarget && targetLeftUnwritten)) {
            EXPECT_EQ(holds, Holds::Old);
        }
        if (s.event == Event::Cancel || s.event == Event::PageRemoved) { // stopped at a safe point
            EXPECT_TRUE(PairWhole(*plugged[i], before[i], partnerMissing));
        }
        if (s.event == Event::Cancel && Written(s.package) && isTarget) {
            const CancelLeaves leaves = AfterACancelAt(s.phase);
            EXPECT_EQ(Flash(*plugged[i], 128) != before[i].bank128, leaves.pairNew);
            EXPECT_EQ(Flash(*plugged[i], 191)[0] == 0, leaves.marked);
        }
    }

    // Back as the user finds them: switched on again, plugged in again (the
    // ones never plugged in, too). Each is whole (the new image or the old
    // one), or has its mark erased, so that it starts in its boot loader and
    // waits for the next installation.
    if (plugged.empty())
        plugAll();
    Device& t = *plugged[size_t(s.target)];
    if (s.event == Event::PowerCut)
        t.vendor->PowerUp(*t.synth);
    if (newcomer) {
        EXPECT_TRUE(bus.Unplug(DeviceAt(targetPort)));
    } // in the target's port, restarted or not
    if (targetOffTheBus)
        t.id = bus.Plug(t.synth, bus.RootHub(), targetPort);
    t.synth->SetVendorHandler(t.vendor);
    t.vendor->CutWhen(nullptr, false); // a cut that never came stays out of the next installation
    bus.Step(5);
    // What an installation of the whole package leaves: the new image, or the
    // release a synthesizer held already.
    const auto installed = [&](size_t i, bool partner) {
        const Holds holds = WhatItHolds(*plugged[i], before[i], partner);
        return holds == Holds::New || (s.current[i] && holds == Holds::Old);
    };
    bool allInstalled = Written(s.package);
    for (size_t i = 0; i < plugged.size(); ++i) {
        const Holds holds = WhatItHolds(*plugged[i], before[i], partnerMissing);
        EXPECT_TRUE(holds != Holds::Other || Flash(*plugged[i], 191)[0] == 0xFF) << plugged[i]->content.info.serial;
        allInstalled = allInstalled && !partnerMissing && installed(i, false);
    }
    // Claims of two users in turn: the other user's program claims again
    // after the installation, and the next installation after it.
    if (other) {
        EXPECT_TRUE(other->Claims()) << "another user's program, after the installation";
    }
    if (allInstalled)
        return;

    // The next installation updates every one of them.
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 0, 0)));
    session = OpenPage(made);
    ASSERT_NE(made, nullptr);
    DrivePage(*session, [&] {
        if (!script::ShownAlerts().empty() && script::AnswerOpenSheet(script::AlertAnswer(NSAlertSecondButtonReturn)))
            ADD_FAILURE() << "the next installation asked: " << script::ShownAlerts().back().messageText;
    });
    ASSERT_TRUE(made->IsTerminated()) << "the next installation: state " << made->GetState() << ", status "
                                         << made->GetCurrentStatus();
    EXPECT_TRUE(made->AllUpdatesOkay()) << "the next installation";
    session->Serve();
    EXPECT_TRUE(session->installer.Continue());
    for (size_t i = 0; i < plugged.size(); ++i)
        EXPECT_TRUE(installed(i, false)) << plugged[i]->content.info.serial;
}

// A restart acknowledged and not made: noted, and the synthesizer left as
// it is.
InterceptedVendor::Intercept RestartNoted(bool& asked)
{
    return [&asked](const platform::usb::SetupPacket& setup,
                    std::span<uint8_t> data) -> std::optional<platform::usb::ControlReply> {
        const auto reply = RestartNotMade(false)(setup, data);
        asked = asked || reply.has_value();
        return reply;
    };
}

// A synthesizer that comes back from its restart in normal operation (its
// user switched it off and on again) is not taken for one restarted into
// update mode: its update would fail. The restarts' question is asked, and
// the user's Retry restarts it again, into update mode this time; then it is
// updated. (Before, it was counted as restarted, and its update thread found
// it in normal operation: "encountered an error".)
TEST_F(InstallationRule, ASynthesizerBackInNormalOperationIsRestartedAgainOnRetry)
{
    Device& d = Plug(1, false, "DR000000001");
    bool asked = false, cycled = false;
    Intercept(*d.synth, d.vendor, RestartNoted(asked));
    CFirmwareUpdateManager* made = nullptr;
    std::unique_ptr<PaneSession> session = OpenPage(made);
    ASSERT_NE(made, nullptr);
    std::vector<std::string> sheets;
    DrivePage(*session, [&] {
        if (asked && !cycled) {
            cycled = true;
            EXPECT_TRUE(bus.Unplug(d.id));
            d.vendor->PowerUp(*d.synth);
            d.synth->SetVendorHandler(d.vendor); // it restarts as asked from now on
            d.id = bus.Plug(d.synth, bus.RootHub(), 1);
        }
        if (script::ShownAlerts().size() > sheets.size()) {
            sheets.push_back(script::ShownAlerts().back().messageText);
            EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertFirstButtonReturn)));
        }
    });
    ASSERT_TRUE(made->IsTerminated());
    EXPECT_EQ(sheets, std::vector<std::string>{kConnectMessage});
    const std::vector<std::string>& log = made->GetLog();
    EXPECT_NE(std::find(log.begin(), log.end(), " +Back in normal operation, not in USB Update Mode: DR000000001"),
              log.end());
    EXPECT_TRUE(made->AllUpdatesOkay());
    EXPECT_EQ(made->GetCurrentStatus(), CFirmwareUpdateManager::kStatusFinished);
    session->Serve();
    EXPECT_TRUE(session->installer.Continue());
    bus.Step(5);
    ExpectUpdated(d);
}

// A synthesizer comes just as a question is asked: the one whose restart was
// acknowledged without being made comes back from it, in update mode, right
// after the restarts' question was asked; or the first synthesizer is
// plugged in right after the no-device question was asked. The manager
// settles the question itself and goes on, and the sheet the pane asked for
// is not shown. The interleaving is forced: the Installer's main thread is
// held from the question on (as on a loaded machine, where the 1 s timer
// comes late) until the update writes, or for 40 s of virtual time, long
// past the timer. (Before, the sheet came once the main thread was free, in
// the middle of the update: "Installer cannot connect to your Talvo ZN.",
// "Detach all cables", and the user's Cancel there stopped the update half
// way.)
TEST_F(InstallationRule, ASynthesizerComingAsItsQuestionIsAskedIsUpdatedWithoutIt)
{
    for (const bool restarting : {true, false}) {
        SCOPED_TRACE(restarting ? "back from its restart as the restarts' question is asked"
                                : "plugged in as the no-device question is asked");
        Device* d = nullptr;
        bool asked = false;
        if (restarting) {
            d = &Plug(1, false, "DR000000001");
            Intercept(*d->synth, d->vendor, RestartNoted(asked));
        }
        CFirmwareUpdateManager* made = nullptr;
        std::unique_ptr<PaneSession> session = OpenPage(made);
        ASSERT_NE(made, nullptr);
        bool came = false;
        uint64_t holdUntil = 0;
        std::vector<std::string> sheets;
        // The question noted before the main loop is served: its sheet's
        // timer never comes first.
        const auto comesAsAsked = [&] {
            if (!came && made->GetProgress().question > 0) {
                came = true;
                session->mainLoopHeld = true;
                holdUntil = platform::clock::Now() + 40 * platform::clock::kNsPerSec;
                if (restarting) { // back from its restart, in its boot loader
                    EXPECT_TRUE(bus.Unplug(d->id));
                    d->synth->SetVendorHandler(d->vendor);
                    d->vendor->PowerUp(*d->synth, true);
                    d->id = bus.Plug(d->synth, bus.RootHub(), 1);
                } else {
                    d = &Plug(1, false, "DR000000001");
                }
            }
        };
        DrivePage(*session, [&] {
            if (session->mainLoopHeld && (AllFlashCommands() > 0 || platform::clock::Now() >= holdUntil))
                session->mainLoopHeld = false;
            if (script::ShownAlerts().size() > sheets.size()) {
                sheets.push_back(script::ShownAlerts().back().messageText +
                                 (AllFlashCommands() > 0 ? " (while the update wrote)" : ""));
                EXPECT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertSecondButtonReturn)));
            }
        }, comesAsAsked);
        ASSERT_TRUE(came) << "no question was asked";
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(made->IsTerminated());
        EXPECT_TRUE(sheets.empty()) << "a sheet for a settled question: " << sheets[0];
        EXPECT_TRUE(made->AllUpdatesOkay());
        EXPECT_EQ(made->GetCurrentStatus(), CFirmwareUpdateManager::kStatusFinished);
        session->Serve();
        EXPECT_TRUE(session->installer.Continue());
        session.reset();
        bus.Step(5);
        ExpectUpdated(*d);
        (void)bus.Unplug(DeviceAt(1));
        devices.clear();
        bus.ClearCapture();
        script::ResetAlerts();
    }
}

// The Installer quits right after a synthesizer was restarted, while it is
// off the bus on its way back into update mode: the cancel that ends the
// installation waits for it (at most 30 s after the restart) and starts it
// again, whole as it is. (Before, the last check ran at once, found nothing
// at its port, and the synthesizer came back to stay in its boot loader.)
TEST_F(InstallationRule, APageRemovedRightAfterARestartStartsTheSynthesizerOnceBack)
{
    Device& d = Plug(1, false, "DR000000001");
    const std::vector<uint8_t> before = Flash(d, 128);
    bool asked = false, removed = false, pluggedBack = false;
    Intercept(*d.synth, d.vendor, RestartNoted(asked));
    // Back from its restart: in its boot loader.
    const auto plugBack = [&] {
        pluggedBack = true;
        d.synth->SetVendorHandler(d.vendor);
        d.vendor->PowerUp(*d.synth, true);
        d.id = bus.Plug(d.synth, bus.RootHub(), 1);
    };
    CFirmwareUpdateManager* made = nullptr;
    std::unique_ptr<PaneSession> session = OpenPage(made);
    ASSERT_NE(made, nullptr);
    DrivePage(*session, [&] {
        if (!asked || removed)
            return;
        removed = true;
        EXPECT_TRUE(bus.Unplug(d.id)); // restarting: off the bus for three seconds
        const uint64_t back = platform::clock::Now() + 3 * platform::clock::kNsPerSec;
        WhileTheClockRuns([&] { session->installer.Quit(); },
                          [&] {
                              if (!pluggedBack && platform::clock::Now() >= back)
                                  plugBack();
                              bus.Step(1);
                          });
    });
    ASSERT_TRUE(removed);
    if (!pluggedBack) // the installation did not wait for it
        plugBack();
    EXPECT_EQ(TurnsManager::sLive, 0);
    bus.Step(5);
    EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal) << "left in its boot loader";
    EXPECT_EQ(Flash(d, 128), before);
    EXPECT_EQ(Flash(d, 191)[0], 0);
    ClaimantOnItsThread claiming;
    EXPECT_TRUE((*claiming).Claims()) << "the claim was not given up";
}

// A manager whose thread begins only once the user's cancel came: the page
// is removed right after it made the manager, before the manager's first
// state.
class LateManager : public TurnsManager {
public:
    using TurnsManager::TurnsManager;
    int Run() override
    {
        while (GetState() != 10)
            platform::SleepMs(10);
        return TurnsManager::Run();
    }
};

// The cancel of a page removed before its manager began is kept: the
// manager ends at once, nothing touched, and the page deletes it. (Before,
// the manager's start set its first state over the cancel and ran the
// installation on; the page waited for it in vain.)
TEST_F(InstallationRule, APageRemovedBeforeItsManagerBeginsEndsIt)
{
    Device& d = Plug(1, false, "DR000000001");
    PaneSession session;
    session.PlaceBundle(TALVO_PANE_RESOURCES_DIR, "/Contents/Resources");
    TalvoFlasherPane::SetManagerFactory([](bool askUser) { return new LateManager(askUser); });
    ASSERT_TRUE(session.installer.LoadWith(kBundlePath, [](NSBundle* bundle, InstallerSection* section) -> InstallerPane* {
        return new TalvoFlasherPane(bundle, section);
    }));
    session.installer.Enter(InstallerDirectionForward);
    const uint64_t before = platform::clock::Now();
    Quit(session);
    EXPECT_LT(platform::clock::Now() - before, 10 * platform::clock::kNsPerSec) << "the page waited for its manager";
    EXPECT_EQ(TurnsManager::sLive, 0) << "the manager outlived its page";
    EXPECT_EQ(ChangingCommands(d.id), 0u);
    EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal);
}

// Sequences first to first + count - 1, each from its own seed.
void InstallationRule::RunSequences(int first, int count)
{
    if (!other)
        std::printf("Claims of two users in turn left out: starting another user's program needs root\n");
    const unsigned seed = unsigned(Count("TALVO_INSTALLATION_SEED", 112));
    for (int n = first; n < first + count; ++n) {
        std::mt19937 random(seed + unsigned(n));
        const Sequence s = RandomSequence(n, random);
        SCOPED_TRACE("seed " + std::to_string(seed + unsigned(n)) + " (sequence " + std::to_string(n) + "): " +
                     s.Describe());
        RunSequence(s, random);
        for (uint8_t port = 1; port <= 2; ++port) {
            (void)bus.Unplug(DeviceAt(port)); // gone already or not: the case needs it gone
        } // restarted devices have new ids
        devices.clear();
        bus.ClearCapture();
        script::ResetAlerts();
        if (HasFatalFailure())
            return;
    }
}

// The listed sequences in parts, each a test of its own (a few seconds
// each); the ThreadSanitizer build runs the first few of each list.
struct Part {
    const char* name;
    int first;
    int count;
};
#ifdef TALVO_TSAN_SUBSET
constexpr Part kParts[] = {{"EachEventOnce1of1", 0, 3},
                           {"EveryAnswerToEveryQuestion1of1", kListedEvents, 2},
                           {"AnswersBeforeTheSheet1of1", kListedEvents + 9, 2}};
constexpr int kDrawnRun = 1;
#else
constexpr Part kParts[] = {
    {"EachEventOnce1of3", 0, 4},
    {"EachEventOnce2of3", 4, 4},
    {"EachEventOnce3of3", 8, 4},
    {"EveryAnswerToEveryQuestion1of3", kListedEvents, 3},
    {"EveryAnswerToEveryQuestion2of3", kListedEvents + 3, 3},
    {"EveryAnswerToEveryQuestion3of3", kListedEvents + 6, 3},
    {"AnswersBeforeTheSheet1of2", kListedEvents + 9, 3},
    {"AnswersBeforeTheSheet2of2", kListedEvents + 12, 2},
};
constexpr int kDrawnRun = 4;
#endif
static_assert(kListedEvents == 12 && kListedQuestions == 14, "the parts cover the listed sequences");

class ListedParts : public InstallationRule, public ::testing::WithParamInterface<Part> {};

TEST_P(ListedParts, Hold) { RunSequences(GetParam().first, GetParam().count); }

INSTANTIATE_TEST_SUITE_P(InstallationRule, ListedParts, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

// Drawn at random after the listed ones; TALVO_INSTALLATION_FIRST and
// TALVO_INSTALLATION_SEQUENCES choose others (a listed one included), to run
// more or one again.
TEST_F(InstallationRule, GeneratedSequences)
{
    RunSequences(Count("TALVO_INSTALLATION_FIRST", kListedEvents + kListedQuestions),
                 Count("TALVO_INSTALLATION_SEQUENCES", kDrawnRun));
}

} // namespace
