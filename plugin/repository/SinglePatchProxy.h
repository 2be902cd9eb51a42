#pragma once
// Shows another patch's dump without owning or copying it.
#include "plugin/repository/SinglePatchNode.h"

class CSinglePatchProxy : public CSinglePatchNode {
public:
    explicit CSinglePatchProxy(CSinglePatchNode* source);
    ~CSinglePatchProxy() override;

    // A proxy shows content, it does not store it.
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
    void releaseLocalCopy() override;
    virtual void setTarget(CSinglePatchNode* source);
};
