/*
 * Brings up the simulated synthesizer, the MIDI driver and a real device link in a fixed order,
 * then ties the link to the repository through the adapter. A step that fails records its name and
 * ends the constructor early, leaving mReady false, so IdleUntil and Tick do nothing afterwards.
 * Once ready, time advances through mIdle, whose step checks the connection and then idles the
 * repository.
 */
#include "plugin/repository/testing/RepositoryRig.h"
#include "platform/system/testing/SetupStep.h"

#include "plugin/repository/Repository.h"

namespace {

// Applies to each of the two waits separately, so finding and opening the device may take up to 10
// s of rig time together.
constexpr uint32_t kOpenTimeoutMs = 5000;

sim::rig::RigOptions Threads()
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    options.plugSynthesizer = false; // plugged once its engine runs
    return options;
}

} // namespace

CDeviceLinkRepositoryAdapter::CDeviceLinkRepositoryAdapter(TalvoDeviceObject& link, CRepository& repository)
    : mLink(link), mReplies(repository)
{
    // The link now holds pointers into this adapter. It must outlive the adapter, whose destructor
    // clears both again.
    mLink.setOwner(this);
    mLink.setDefaultMidiQueue(&mReplies);
}

CDeviceLinkRepositoryAdapter::~CDeviceLinkRepositoryAdapter()
{
    mLink.setDefaultMidiQueue(nullptr);
    mLink.setOwner(nullptr);
}

void CDeviceLinkRepositoryAdapter::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time,
                                                 int cable)
{
    if (!bytes || !length)
        return;
    // Logged before sending, so the request is already on record when its answer arrives.
    record(bytes, length);
    mLink.SendMidiEvent(bytes, length, time, cable);
}

void CDeviceLinkRepositoryAdapter::Replies::SendMidiEvent(const unsigned char* bytes, unsigned long length, long,
                                                          int)
{
    // The reply's own time and cable are dropped; zeros go to the FIFO instead.
    platform::test::RequireStep(mRepository.SendMidiToFIFO(bytes, length, 0, 0), "SendMidiToFIFO bytes");
}

RepositoryRig::RepositoryRig(CRepository& repository) : mRepository(repository)
{
    mRig = std::make_unique<sim::rig::FullStackRig>(Threads());
    mVendor = sim::VendorProtocol::Install(mRig->Synth());
    mEngine = sim::SysExEngine::Install(mRig->Synth(), mVendor);
    platform::coremidi::MidiDriver* midi = mRig->StartMidiDriver();
    if (!midi) {
        mFailedStep = "the MIDI driver did not start";
        return;
    }
    if (!mRig->PlugSynthesizer(1)) {
        mFailedStep = "the synthesizer was not configured";
        return;
    }
    mActivation = std::make_unique<sim::rig::AudioServerActivation>(JvChannelSettings{48000, 6, 24, 2, 24, 0});

    mLinkObject = std::make_unique<TalvoDeviceObject>();
    mAdapter = std::make_unique<CDeviceLinkRepositoryAdapter>(*mLinkObject, mRepository);
    mLinkObject->setNumOutputs(6);
    mLinkObject->setNumInputs(2);
    mLinkObject->setSampleRate(48000.0f);
    mLinkObject->setBlockSize(512);
    if (!mLinkObject->initialize()) {
        mFailedStep = "the device link did not initialise";
        return;
    }
    TC_DeviceInfo info{};
    // The device information is read only once the wait has seen a device, so index 0 exists by
    // then.
    if (!mRig->RunUntil([&] { return mLinkObject->tc_getNumDevices() > 0; }, kOpenTimeoutMs) ||
        !mLinkObject->tc_getDeviceInfo(0, info)) {
        mFailedStep = "the device link found no synthesizer";
        return;
    }
    mRecord.mLocationID = info.uniqueLocationID;
    mIdle = std::make_unique<sim::rig::PeriodicStep>(*mRig, kTickMs, [this] {
        mLinkObject->isConnected(&mRecord);
        mRepository.idle(mAdapter.get());
    });
    const uint32_t location = uint32_t(mRecord.mLocationID);
    // This wait calls only the connection check, not the repository's idle step. An open device is
    // not enough: the MIDI interface at the same location must be open too.
    mReady = mRig->RunUntil(
        [&] {
            mLinkObject->isConnected(&mRecord);
            return mLinkObject->isOpened() && midi->UsbInterfaceOpen(location);
        },
        kOpenTimeoutMs);
    if (!mReady)
        mFailedStep = "the link did not open the synthesizer or its MIDI interface";
}

RepositoryRig::~RepositoryRig()
{
    // Null when the constructor stopped before creating the link.
    if (mLinkObject) {
        if (mLinkObject->isOpened())
            mLinkObject->closeDevice();
        mLinkObject->terminate();
    }
    // The adapter goes before the link because its destructor still calls into it.
    mAdapter.reset();
    mLinkObject.reset();
    mActivation.reset();
}

bool RepositoryRig::IdleUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    // mReady is tested first because mIdle is null after an early failure.
    return mReady && mIdle->RunUntil(done, timeoutMs);
}

void RepositoryRig::Tick()
{
    if (mReady)
        mIdle->RunOne();
}

bool RepositoryRig::Settle(uint32_t timeoutMs, const std::function<void(int)>& progress)
{
    return IdleUntil(
        [&] {
            // Reported before the rest check, so the callback also hears the step at which the
            // synchronisation comes to rest.
            if (progress)
                progress(mRepository.getSyncProgress());
            return RepositorySyncAtRest(mRepository);
        },
        timeoutMs);
}
