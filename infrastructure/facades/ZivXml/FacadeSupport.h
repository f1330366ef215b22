// What the facades share: where their failures are
// reported, creation of the inner service, and taking the ticket out of an
// IXMLData argument.
#pragma once
#include "ZivXmlInterfaces.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"

namespace zivxml {

// The guard of each facade's COM methods: failures are logged at level 1.
inline constexpr qv::ErrorSource kDataErrors{u"RADIZ.ASIXMLData", &IID_IXMLData, 1, {}};
inline constexpr qv::ErrorSource kAccessErrors{u"RADIZ.ASIXMLAccess", &IID_IXMLAccess, 1, {}};
inline constexpr qv::ErrorSource kDispatchErrors{u"RADIZ.ASIXMLDispatch", &IID_IXMLDispatch, 1, {}};
inline constexpr qv::ErrorSource kCacheErrors{u"RADIZ.ASIXMLCacheManager", &IID_IXMLCacheManager, 1, {}};

// Confines a service object a script reaches through a facade: from then on
// it reads and writes only inside the product folders (see IScriptConfined).
void ConfineToProductFolders(IUnknown* service);

// Creates a facade's inner service from its constructor, confined as a
// script's; a failure (with its message, when given) is logged while the
// facade's log is still open and ends the construction with a CPException
// of the creation's result.
template <class I> void CreateService(const char16_t* progId, qv::ComPtr<I>& service, const char* failure) {
    HRESULT hr = qv::CreateByProgId(progId, service);
    if (FAILED(hr)) {
        if (failure) QV_LOG(1, "%s", failure);
        qv::Fail(hr, failure);
    }
    ConfineToProductFolders(service.get());
}

// The ticket inside an xmlData facade; throws CPException with the step's
// message when the facade hands out no object or no ticket, E_POINTER for
// a null argument.
qv::ComPtr<IXMLDataUnion> TicketOf(IXMLData* data, const char* noUnknown, const char* noTicket);

}  // namespace zivxml
