#include "merge.h"
#include "common/ComGuard.h"

namespace xmlmerge {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.xmlmerge", &IID_IXMLMerge, 1, {}};

std::optional<std::u16string_view> TicketOf(BSTR b) {
    if (!b) return std::nullopt;
    return std::u16string_view(b, SysStringLen(b));
}

}  // namespace

HRESULT merge::MergeTickets(BSTR primaryTicket, BSTR secondaryTicket, BSTR* presultTicket) {
    HRESULT hr = qv::Guard(kErrors, [&] {
        if (!presultTicket) qv::Fail(E_FAIL, "no place for the result");
        *presultTicket = nullptr;
        std::u16string result = merger_.MergeTickets(TicketOf(primaryTicket), TicketOf(secondaryTicket));
        BSTR out = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
        if (!out) qv::Fail(E_FAIL, "out of memory");
        *presultTicket = out;
        return S_OK;
    });
    // Callers know one failure code: the error object says what went wrong.
    return FAILED(hr) ? E_FAIL : hr;
}

HRESULT merge::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IXMLMerge ? S_OK : S_FALSE;
}

}  // namespace xmlmerge
