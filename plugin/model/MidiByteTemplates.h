#pragma once
// The byte templates of a MIDI message template: each fills and recognises
// one byte position of a message, either with a fixed structure byte or with
// (a bit field of) a parameter's value.
#include <array>
#include <cstdint>
#include <vector>

class CMidiMessage;
class CParameter;

// Told what a byte template reads of the model as it writes: a parameter's
// value for a part, and whether its enabled state too.
class mmReads {
public:
    virtual void read(const CParameter* parameter, int part, bool enabledToo) = 0;

protected:
    ~mmReads() = default;
};

class mmBaseClass {
public:
    explicit mmBaseClass(int index, int value = 0) : mIndex(index), mValue(value) {}
    virtual ~mmBaseClass() = default;

    virtual void encode(unsigned char* buffer, int part) { (void)buffer, (void)part; }
    // Recognises the byte of a message that reached the model at `order`
    // (0: no order) and takes what it carries.
    [[nodiscard]] virtual bool decode(const unsigned char* bytes, int part, int cable, uint64_t order)
    {
        (void)bytes, (void)part, (void)cable, (void)order;
        return true;
    }
    virtual int getValue(const unsigned char* bytes) const
    {
        (void)bytes;
        return mValue;
    }
    virtual void setValue(unsigned char* buffer, int value)
    {
        (void)buffer;
        mValue = value;
    }
    virtual bool matches(const CParameter* parameter) const
    {
        (void)parameter;
        return false;
    }

    int getIndex() const { return mIndex; }
    // Single use: no other template of the message writes this position.
    bool isSingleUse() const { return mSingleUse; }
    void setSingleUse(bool singleUse) { mSingleUse = singleUse; }

protected:
    int mIndex;
    int mValue;
    bool mSingleUse = false;
};

// A fixed structure byte; the kinds are the definition's words.
class mmStructure : public mmBaseClass {
public:
    enum Kind {
        kSysExStart = 0,
        kSysExEnd = 1,
        kByte = 2,
        kDeviceId = 3,
        kPart = 4,
        kControllerId = 5,
        kValue = 6,
        kController = 7,
        kPolyPressure = 8,
        kProgramChange = 9,
    };

    mmStructure(int index, int kind, int tag) : mmBaseClass(index, tag), mKind(kind) {}

    void encode(unsigned char* buffer, int part) override;
    [[nodiscard]] bool decode(const unsigned char* bytes, int part, int cable, uint64_t order) override;
    int getValue(const unsigned char* bytes) const override;
    void setValue(unsigned char* buffer, int value) override;

    int getKind() const { return mKind; }
    static bool isPartKind(int kind) { return kind == kPart || (kind >= kController && kind <= kProgramChange); }

private:
    int mKind;
};

// (A bit field of) a parameter's value.
class mmController final : public mmBaseClass {
public:
    mmController(int index, CParameter* parameter, int part, int mask, int shift)
        : mmBaseClass(index), mParameter(parameter), mPart(part), mMask(mask), mShift(shift)
    {
    }

    void encode(unsigned char* buffer, int part) override { write(buffer, part, nullptr); }
    // Encodes, telling `reads` (may be null) what it read.
    void write(unsigned char* buffer, int part, mmReads* reads);
    // Sets the parameter, unless a change newer than `order` set it.
    [[nodiscard]] bool decode(const unsigned char* bytes, int part, int cable, uint64_t order) override;
    bool matches(const CParameter* parameter) const override { return parameter == mParameter; }

private:
    int partFor(int messagePart) const { return mPart >= 0 ? mPart : messagePart; }

    CParameter* mParameter;
    int mPart; // -1: the part of the message
    int mMask;
    int mShift;
};

// The controller-number byte of a controller message: maps each controller
// number to the parameters it carries.
class mmMappedController : public mmStructure {
public:
    static constexpr int kMaps = 128;

    explicit mmMappedController(int index) : mmStructure(index, kControllerId, 0) {}

    void encode(unsigned char*, int) override {}
    [[nodiscard]] bool decode(const unsigned char* bytes, int part, int cable, uint64_t order) override;

    virtual void addMapping(CMidiMessage* message, int mapIndex, CParameter* parameter);
    virtual void setValueIndex(int index) { mValueIndex = index; }

private:
    std::array<std::vector<CParameter*>, kMaps> mMaps;
    int mValueIndex = -1; // the message's value byte, -1 without one
};
