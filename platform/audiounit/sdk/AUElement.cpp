/*
 * Gives each element its stream format and lays out the sample storage of inputs and outputs.
 * AllocateBuffer must come first; after it PrepareBuffer only resets sizes and pointers, and
 * PullInput hands the prepared list to the source of the audio. A format change on an allocated
 * element lays the storage out again.
 */
#include "platform/audiounit/sdk/AUElement.h"

#include "platform/audiounit/AudioUnitCalls.h"
#include "platform/audiounit/sdk/AUBase.h"

AudioStreamBasicDescription CanonicalFormat(Float64 sampleRate, UInt32 channels)
{
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsCanonical | kAudioFormatFlagIsNonInterleaved;
    // One sample, whatever the channel count: non-interleaved audio has a buffer per channel, so
    // stereo is 4 bytes here and not 8.
    format.mBytesPerPacket = sizeof(float);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(float);
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

AUElement::AUElement(AUBase& audioUnit) : mAudioUnit(audioUnit), mStreamFormat(CanonicalFormat(44100.0, 2)) {}

void AUIOElement::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    AUElement::SetStreamFormat(format);
    // Zero means never allocated; there is then no storage to fit to the new channel count.
    if (mMaxFrames)
        AllocateBuffer(mMaxFrames);
}

void AUIOElement::AllocateBuffer(UInt32 maxFrames)
{
    mMaxFrames = maxFrames;
    const UInt32 channels = mStreamFormat.mChannelsPerFrame;
    mSamples.assign(size_t(maxFrames) * channels, 0.0f);
    // AudioBufferList already contains one AudioBuffer, and the test keeps zero channels from
    // wrapping below zero. With 64-bit pointers stereo needs 24 + 16 = 40 bytes, five words of
    // mList.
    const size_t bytes = sizeof(AudioBufferList) + sizeof(AudioBuffer) * (channels ? channels - 1 : 0);
    mList.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    PrepareBuffer(maxFrames);
}

// Needs an earlier AllocateBuffer and at most its number of frames. Sizes and pointers are written
// afresh each time, since a source may have changed them in the list.
AudioBufferList& AUIOElement::PrepareBuffer(UInt32 frames)
{
    AudioBufferList& list = GetBufferList();
    list.mNumberBuffers = mStreamFormat.mChannelsPerFrame;
    for (UInt32 channel = 0; channel < list.mNumberBuffers; ++channel) {
        list.mBuffers[channel].mNumberChannels = 1;
        list.mBuffers[channel].mDataByteSize = frames * sizeof(float);
        // Channels lie mMaxFrames apart however few frames are asked for: with 512 allocated,
        // channel 1 starts at sample 512 even for a slice of 64.
        list.mBuffers[channel].mData = mSamples.data() + size_t(channel) * mMaxFrames;
    }
    return list;
}

OSStatus AUInputElement::PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                   AudioUnitElement element, UInt32 frames)
{
    if (mList.empty())
        return kAudioUnitErr_Uninitialized;
    AudioBufferList& list = PrepareBuffer(frames);
    // The render callback wins when a connection is set as well.
    if (mCallback.inputProc)
        return mCallback.inputProc(mCallback.inputProcRefCon, &flags, &timeStamp, element, frames, &list);
    if (mConnection.sourceAudioUnit)
        return AudioUnitRender(mConnection.sourceAudioUnit, &flags, &timeStamp, mConnection.sourceOutputNumber,
                               frames, &list);
    return kAudioUnitErr_NoConnection;
}

void AUScope::SetNumberOfElements(UInt32 count, const AudioStreamBasicDescription& format)
{
    while (mElements.size() > count)
        mElements.pop_back();
    while (mElements.size() < count) {
        std::unique_ptr<AUElement> element;
        if (mScope == kAudioUnitScope_Input)
            element = std::make_unique<AUInputElement>(mAudioUnit);
        else if (mScope == kAudioUnitScope_Output)
            element = std::make_unique<AUOutputElement>(mAudioUnit);
        else
            element = std::make_unique<AUElement>(mAudioUnit);
        element->SetStreamFormat(format);
        mElements.push_back(std::move(element));
    }
}
