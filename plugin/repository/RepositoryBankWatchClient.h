#pragma once
// A client that watches one bank (a bank table of the editor): it hears the
// program number and name of a patch slot whenever the slot changes.
class CRepositoryBankWatchClient {
public:
    virtual ~CRepositoryBankWatchClient() = default;
    virtual void entryChanged(int program, const char* name) = 0;
};
