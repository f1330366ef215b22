// The COM class "RADIZ.DataStream" over DataStreamImp. Registered "Both":
// DataStreamImp is safe for several threads (see there).
#pragma once
#include "DataStream.h"
#include "DataStreamImp.h"

namespace datastream {

class CDataStreamWrapper final
    : public qv::ComObject<CDataStreamWrapper, qv::DispatchImpl<CDataStreamWrapper, IDataStream>, ISupportErrorInfo> {
public:
    QV_DECL_IDataStream
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDataStream ? S_OK : S_FALSE; }

private:
    ~CDataStreamWrapper() override = default;
    DataStreamImp imp_;
};

}  // namespace datastream
