/*
 * Couples a parameter to client parameters in both directions. The parameter-level calls repeat
 * each link, map or flag on the instances, part by part; the instances do the work. A new value is
 * stored first and then pushed through factor, offset and map to each client that may be driven,
 * while a signal from a client runs the same conversion backwards and sets this value. Links are
 * built by addClient, and addMap has to follow the addClient call it belongs to.
 */
#include "plugin/model/MetaParameter.h"

#include "plugin/model/AutomationObject.h"
#include "plugin/util/DebugLog.h"

namespace {

bool inTable(int value)
{
    return value >= 0 && value < CParameterInstance::kTableSize;
}

} // namespace

void CMetaParameter::init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart, int range)
{
    const int span = maximum - minimum;
    // A negative range means it is derived from the span: 0..127 has span 127 and gives 128,
    // 0..100 stays at 100.
    mRange = static_cast<float>(range >= 0 ? range : span + (span & 1)); // an odd span rounds up
    setDefinition(name, minimum, maximum, defaultValue, perPart);
    if (mDefault > maximum) {
        debug("INIT ERROR: metaparameter %s default value %d > maximum value %d\n", name.c_str(), mDefault, maximum);
        mDefault = maximum;
    } else if (mDefault < minimum) {
        debug("INIT ERROR: metaparameter %s default value %d < minimum value %d\n", name.c_str(), mDefault, minimum);
        mDefault = minimum;
    }
    buildInstances(name, minimum, maximum, defaultValue, perPart, -1, [] { return new CMetaParameterInstance(); });
}

void CMetaParameter::addClient(CParameter* client, int factor, int offset, bool noTrigger, bool noSource)
{
    if (!client) {
        debug("CMetaParameter %s: no client\n", mName.c_str());
        return;
    }
    // Instances are paired by part, and a part for which the client has no instance is skipped by
    // the null check in the instance's addClient.
    forEachOwnInstance<CMetaParameterInstance>([&](CMetaParameterInstance* instance, int part) {
        instance->addClient(client->getInstance(part), factor, offset, noTrigger, noSource);
    });
}

void CMetaParameter::addMap(int clientValue, int metaValue)
{
    forEachOwnInstance<CMetaParameterInstance>(
        [&](CMetaParameterInstance* instance, int) { instance->addMap(clientValue, metaValue); });
}

void CMetaParameter::setRetrigger(bool retrigger)
{
    forEachOwnInstance<CMetaParameterInstance>(
        [&](CMetaParameterInstance* instance, int) { instance->setRetrigger(retrigger); });
}

void CMetaParameterInstance::addClient(CParameterInstance* client, int factor, int offset, bool noTrigger,
                                       bool noSource)
{
    if (!client)
        return;
    ClientLink link;
    link.client = client;
    link.factor = factor;
    link.offset = offset;
    // Both maps start as identity, so a link without addMap calls converts by factor and offset
    // alone.
    for (int i = 0; i < kTableSize; ++i)
        link.clientToMeta[static_cast<size_t>(i)] = link.metaToClient[static_cast<size_t>(i)] = i;
    link.noTrigger = noTrigger;
    link.noSource = noSource;
    mLinks.push_back(link);
    // Without this registration a change of the client does not reach CatchSignal through this
    // link, so a noSource client is driven but not followed.
    if (!noSource)
        client->addListener(this);
}

void CMetaParameterInstance::addMap(int clientValue, int metaValue)
{
    if (mLinks.empty())
        return;
    if (!inTable(clientValue) || !inTable(metaValue)) {
        debug("CMetaParameterInstance %s: map %d <-> %d lies outside 0..127\n", mName.c_str(), clientValue, metaValue);
        return;
    }
    // The two directions are stored separately, so several client values may share one meta value:
    // after addMap(1, 5) and addMap(2, 5) both clients values lead to 5, but 5 leads back to 2,
    // the last one given.
    ClientLink& link = mLinks.back();
    link.clientToMeta[static_cast<size_t>(clientValue)] = metaValue;
    link.metaToClient[static_cast<size_t>(metaValue)] = clientValue;
}

// Values outside the maps pass through unchanged.
int CMetaParameterInstance::clientValueFor(const ClientLink& link, int value)
{
    // The product is formed in 64 bits so that a large value cannot overflow int. With factor 2
    // and offset 5, value 10 gives key 25 and the result is metaToClient[25].
    const long long key = static_cast<long long>(value) * link.factor + link.offset;
    if (key >= 0 && key < kTableSize)
        return link.metaToClient[static_cast<size_t>(key)];
    return static_cast<int>(key);
}

template <class Drive>
void CMetaParameterInstance::driveClients(const Drive& drive)
{
    // mEnabled is tested again before each link, because driving a client can run code that
    // disables this instance. The busy flag is up during the call, so the signal the client sends
    // back is ignored by CatchSignal.
    for (size_t i = 0; i < mLinks.size() && mEnabled; ++i) {
        if (mLinks[i].busy || mLinks[i].noTrigger)
            continue;
        const int clientValue = clientValueFor(mLinks[i], mValue);
        mLinks[i].busy = true;
        drive(mLinks[i].client, clientValue);
        mLinks[i].busy = false;
    }
}

void CMetaParameterInstance::setValue(int value, bool send)
{
    // The value has to be stored before the clients are driven, since driveClients converts from
    // mValue and not from the argument.
    CParameterInstance::setValue(value, send);
    driveClients([&](CParameterInstance* client, int clientValue) { client->setValue(clientValue, send); });
}

void CMetaParameterInstance::automateNormalizedValue(float value)
{
    // With a slot, the value reaches the instance through the host's copy
    // of the report: the plug-in object's own setParameterAutomated sets it
    // inside the report under every format (the wrappers host that VST 2
    // object), so the clients below are driven with the new value. A VST 3
    // host's copy in its next process call, or the RTAS control's, is that
    // report again and changes nothing of it.
    if (mAutomationObject) {
        mAutomationObject->touch(false, value);
    } else {
        int n = normalizedToValue(value);
        // For a translated parameter the converted number is an index, which is clamped before it
        // is looked up.
        if (mTranslated)
            n = valueOfIndex(clamp(n));
        CParameterInstance::setValue(n, true);
    }
    driveClients([](CParameterInstance* client, int clientValue) { client->setValueAndAutomate(clientValue, true, false); });
}

void CMetaParameterInstance::CatchSignal(CParameterInstance* sender)
{
    for (size_t i = 0; i < mLinks.size(); ++i) {
        ClientLink& link = mLinks[i];
        if (link.client != sender || link.busy || link.noSource)
            continue;
        int meta = 0;
        // Undoes clientValueFor in reverse order, map first and then offset and factor: with
        // factor 2 and offset 5, an unmapped client value of 25 gives 10, and 26 gives 10 too
        // because the division truncates. Factor 0 has no inverse, so meta stays 0.
        if (link.factor != 0) {
            const int clientValue = sender->getValue();
            const int mapped = inTable(clientValue) ? link.clientToMeta[static_cast<size_t>(clientValue)] : clientValue;
            meta = static_cast<int>((static_cast<long long>(mapped) - link.offset) / link.factor);
        }
        // Keeps driveClients, which runs inside the calls below, from writing back to the client
        // that caused the change; the other links still receive the new value.
        link.busy = true;
        if (link.noTrigger)
            setValueAndAutomate(meta, true, true);
        else
            setValue(meta, sender->getSendFlag());
        mLinks[i].busy = false; // the vector does not change during the call
    }
}

void CMetaParameterInstance::setEnabled(bool enabled)
{
    mSendFlag = mParameter ? mParameter->getSendFlag() : mSendFlag;
    const bool changed = mEnabled != enabled;
    mEnabled = enabled;
    // mEnabled must already be set here, as driveClients stops at once on a disabled instance.
    // Enabling an instance that was enabled before sends its value again only while mDirty is set.
    if (mRetrigger && mEnabled && (changed || mDirty)) {
        mDirty = true;
        setValue(mValue, mSendFlag);
    }
    CastSignal(this, enabled);
}
