#pragma once
// What the next stage of the application builds, reached through one file
// until then: the ROM target's patch list parameter and the service mode's
// information window. Every body of
// Interim.cpp is marked INTERIM.
#include "controlcenter/engine/Parameter.h"

// The service mode's information window.
void DisplaySuperSecretText();

// The patch names of one bank of the repository as a parameter's value texts.
class RepoParameter : public Morvex::LogicEngine::Parameter {
public:
    // Shows that bank's patches.
    void SetBank(int bank);
    int GetBank() const { return mBank; }

private:
    int mBank = -1;
};
