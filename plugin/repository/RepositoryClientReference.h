#pragma once
// One bank-watch reference: the list entry a client watches, the view its
// location made for it and the undo of the instance's last change of it.
#include "plugin/repository/BankUndo.h"

#include <memory>

class CRepositoryBankWatchClient;
class CRepositoryLocation;
class CRepositoryLocationViewBase;

struct CRepositoryClientReference {
    int list = 0;
    int entry = 0;
    CRepositoryBankWatchClient* client = nullptr; // none: the reference is free
    CRepositoryLocation* location = nullptr;      // none while there is no view
    CRepositoryLocationViewBase* view = nullptr;
    std::unique_ptr<CBankUndo> undo;
};
