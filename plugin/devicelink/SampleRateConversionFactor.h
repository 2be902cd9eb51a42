#pragma once
// The rate-ratio controller of a pair of clocks. Fed with how far a
// converter ring's fill level stands from its target (the delta, in samples),
// it corrects the read step slowly around the nominal ratio rate B / rate A:
// an integrating term with a derivative term that damps the loop. More
// samples buffered than the target raise the ratio, so the reader steps
// faster and drains the ring.
class CSampleRateConversionFactor {
public:
    // Weight of the change of delta against the delta itself.
    static constexpr double kDerivativeWeight = 10.0;
    // Integration gain per sample of delta, divided by rate B.
    static constexpr double kIntegralGain = 1e-8;

    CSampleRateConversionFactor() = default;
    virtual ~CSampleRateConversionFactor() = default;

    // Sets both rates; the ratio starts at b / a with the history forgotten.
    void initialize(double a, double b);
    // Back to the nominal ratio, history forgotten.
    void clear();
    // Frozen, the ratio stays as it is; freezing clears first.
    void setFreeze(bool frozen);
    // Feeds one delta; returns the new ratio. correction receives the read
    // position nudge to apply with it, always 0 here.
    double setDelta(double delta, double& correction);

    double getInitialFactor() const { return mInitialFactor; }
    double getFactor() const { return mFactor; }
    bool isFrozen() const { return mFrozen; }

private:
    double mRateA = 44100.0;
    double mRateB = 44100.0;
    double mInitialFactor = 1.0;
    double mFactor = 1.0;
    double mLastDelta = 0.0;
    double mIntegral = 0.0;
    bool mFrozen = false;
};
