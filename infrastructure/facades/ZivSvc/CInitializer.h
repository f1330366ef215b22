// "RADIZ.ZIVInitializer": a user-interface process announces itself to the
// component host's controller, which keeps the shared objects alive while
// it runs. No state. "RADIZ.ZIVFriendlyNameList": printer names that
// scripts fill and walk, the newest first. Both apartment-threaded, no lock.
#pragma once
#include <string>
#include <vector>
#include "ZivSvc.h"
#include "common/Logging.h"

namespace zivsvc {

class CInitializer final : public qv::AggregatableComObject<CInitializer, qv::DispatchImpl<CInitializer, IInitializer>> {
public:
    CInitializer();
    QV_DECL_IInitializer

private:
    ~CInitializer() override;
    qv::ObjectLog log_{"RADIZ.ZIV:Initialize"};
};

class CFriendlyNameList final
    : public qv::AggregatableComObject<CFriendlyNameList, qv::DispatchImpl<CFriendlyNameList, IFriendlyNameList>> {
public:
    CFriendlyNameList();
    QV_DECL_IFriendlyNameList

private:
    ~CFriendlyNameList() override;
    std::vector<std::u16string> names_;
    size_t position_ = 0;
    qv::ObjectLog log_{"FriendlyNameList"};
};

}  // namespace zivsvc
