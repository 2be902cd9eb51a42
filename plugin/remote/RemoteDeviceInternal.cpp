// The plug-in's own parameters over the loaded definitions, and the
// automation assignment.
#include "plugin/remote/RemoteDevice.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/Resource.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/AutomationList.h"
#include "plugin/remote/InternalParameters.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>

// Runs once the definitions are loaded, since the lookUp calls find parameters by path and the
// results are kept in members for the handlers. The builder object is local: what must outlive
// this call is fetched through its getters before it returns.
void CRemoteDevice::buildInternalParameters()
{
    updateVersionParameters();
    createRepositoryParameters();

    InternalParameterContext context;
    context.definitions = &mDefinitions;
    context.softknobs = mSoftknobManager.get();
    context.automation = &mAutomation;
    context.listener = this;
    context.product = product();
    context.partCount = partCount();
    context.flightRecorderActive = mFlightRecorderActive;
    CInternalParameters internal(context);

    internal.buildSoftknobs();
    mPanelPartParam = lookUp("Multi Parameters/Panel Part");
    // The synthesizer's soft-knob values, which the handlers follow.
    char path[64];
    // The longest path here takes 46 characters plus the terminator, so the 64-byte buffer holds
    // it; n runs from 0 to 2 and is part of the parameter's name.
    for (int n = 0; n < 3; ++n) {
        std::snprintf(path, sizeof path, "Global Soft Knob Configuration/Value Softknob%d", n);
        mSoftknobValueParams[n] = lookUp(path);
        listenTo(mSoftknobValueParams[n]);
    }
    if (internal.hasControlBank())
        createContextMenu();
    createRemoteSets();
    createTemplateFileParameters();
    // Parts start unlinked, the same state setChunk puts them in before it applies a restored
    // block.
    for (int part = 0; part < partCount(); ++part)
        setLinksOff(part);

    // The slots come from one source only: the default assignment when mapping is on, which
    // setChunk also switches on after reading an automation block, otherwise the device's own
    // list.
    if (mUseParameterMapping)
        internal.assignDefaultAutomation();
    else
        readAutomationXML();

    internal.buildSearch();
    mSearchParam = internal.getSearch();
    mCategoryFilterParam = internal.getCategoryFilter();
    mShowMidiActivity = preferenceBool("ShowMIDIActivityMeters", mShowMidiActivity);
    // With no indicator built the preference is overridden, and handleMidiEvent then skips the
    // per-channel velocity peaks.
    if (!internal.buildMidiIndicator())
        mShowMidiActivity = false;
    mMidiIndicatorParam = internal.getMidiIndicator();

    mDirectMonitoringParam = lookUp("TalvoControl/Direct Monitoring");
    listenTo(mDirectMonitoringParam);
    // Product 1 has these two outputs under names with an "mr" prefix; both variants land in the
    // same members, so later code need not tell them apart.
    const bool fourPart = product() == 1;
    mOutputSelect2Param = lookUp(fourPart ? "Multi Part Parameter/mr Output Select Control2"
                                          : "Multi Part Parameter/Output Select Control2");
    mOutputSelect3Param = lookUp(fourPart ? "Multi Part Parameter/mr Output Select Control3"
                                          : "Multi Part Parameter/Output Select Control3");
    listenTo(mOutputSelect2Param);
    listenTo(mOutputSelect3Param);

    internal.buildLockIndicator();
    internal.buildHelpMenu();
    mHelpMenuParam = internal.getHelpMenu();
    updateCommunicationStatus();
}

void CRemoteDevice::readAutomationXML()
{
    // A device without an automation list is no error: nothing is logged and the entry count stays
    // as it was.
    if (!mDeviceDefinition || !mDeviceDefinition->mAutomationFile)
        return;
    Morvex::IO::Resource resource("XML", mDeviceDefinition->mAutomationFile);
    if (!resource.IsOpen() || !resource.GetMemory()) {
        debug("ERROR: automation list '%s' not found\n", mDeviceDefinition->mAutomationFile);
        return;
    }
    AutomationListOptions options;
    options.partCount = partCount();
    options.consecutiveSlots = mHostIsRtasWrapper;
    // The list is parsed straight from the resource's memory, so the resource has to stay in scope
    // until read returns.
    mAutomationEntryCount = CAutomationList::read(resource.GetMemory(), size_t(resource.GetMemorySize()),
                                                  mDeviceDefinition->mAutomationFile, mDefinitions, mAutomation,
                                                  options);
}
