// "RADIZ.PortResolver.1": the COM face of the port resolver. Apartment
// threaded; the plain resolver underneath keeps a lock of its own.
#pragma once
#include "IPortResolve.h"
#include "PortResolver.h"
#include "com/object.h"
#include "common/Logging.h"

namespace portlookup {

class PortResolve final : public qv::ComObject<PortResolve, IPortResolve> {
public:
    PortResolve();
    QV_DECL_IPortResolve
    // Not scriptable: the interface's texts are not automation types.
    HRESULT GetTypeInfoCount(UINT* n) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

private:
    ~PortResolve() override;
    friend qv::ComObject<PortResolve, IPortResolve>;
    PortResolver resolver_;
    qv::ObjectLog log_{"Drelm.PortResolver"};
};

}  // namespace portlookup
