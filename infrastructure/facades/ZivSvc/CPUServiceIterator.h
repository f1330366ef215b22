// "RADIZ.ASIPUServiceIterator": an ordered collection of service objects
// with a walking position. IModifyPUServiceIterator (also its IDispatch)
// fills it, IPUServiceIterator walks it. Apartment-threaded, no lock.
#pragma once
#include <string>
#include <vector>
#include "ZivSvc.h"
#include "common/Logging.h"

namespace zivsvc {

class CPUServiceIterator final
    : public qv::AggregatableComObject<CPUServiceIterator, qv::DispatchImpl<CPUServiceIterator, IModifyPUServiceIterator>,
                                       qv::DispatchImpl<CPUServiceIterator, IPUServiceIterator>> {
public:
    CPUServiceIterator();
    QV_DECL_IPUServiceIterator
    QV_DECL_IModifyPUServiceIterator

private:
    ~CPUServiceIterator() override;
    HRESULT GetIndex(size_t index, IUnknown** ppService);
    HRESULT Fill(BSTR searchIntent, BSTR altIPAddress, IUnknown* pDeviceList);

    std::vector<qv::ComPtr<IPUService>> services_;
    size_t position_ = 0;
    qv::ObjectLog log_{"RADIZ.ZIV:CPUServiceIterator"};
};

// The IP text of a search intent: empty when the ticket names none, "0"
// (which matches no address) when the ticket cannot be read.
std::u16string GetIPFromTicket(std::u16string_view ticket);

}  // namespace zivsvc
