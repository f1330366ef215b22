// The port map "RADIZ.PortMap": IPortMap over one PortMapCore, which does
// the work on the stored document. Apartment-threaded: its calls arrive one
// at a time, and consistency between objects and processes rests on the
// archive's lock the core takes, or, inside a pass, on the process's working
// copy of the map.
#pragma once
#include "PortMap.h"
#include "PortMapCore.h"

namespace portmap {

class CPM final : public qv::AggregatableComObject<CPM, qv::DispatchImpl<CPM, IPortMap>, IPortMapPass> {
public:
    QV_DECL_IPortMap
    QV_DECL_IPortMapPass

private:
    ~CPM() override = default;
    PortMapCore core_;
};

}  // namespace portmap
