// DASNMP and DAPML: one SNMP object (or, for GetDocument, its subtree) of
// the device, named by an xPath of node[@oid] steps, read and written into
// the view as a tree of node elements. PML identifiers are mapped into the
// SNMP subtree the printer publishes them under.
#pragma once
#include <string>

#include "DataAdaptor.h"
#include "com/object.h"

namespace dasnmp {

class CDataSnmp final : public qv::ComObject<CDataSnmp, qv::DispatchImpl<CDataSnmp, IDataAdaptor>> {
public:
    explicit CDataSnmp(bool pml);
    QV_DECL_IDataAdaptor

    static HRESULT CreateSnmp(IUnknown* outer, REFIID riid, void** ppv) { return CreateInstance(outer, riid, ppv, false); }
    static HRESULT CreatePml(IUnknown* outer, REFIID riid, void** ppv) { return CreateInstance(outer, riid, ppv, true); }

private:
    ~CDataSnmp() override = default;
    HRESULT Read(BSTR xPath, BSTR type, IDevice* device, bool document, void** out);
    const bool pml_;
    qv::ComPtr<IXMLDOMDocument2> view_;
    std::u16string proven_;  // the last xPath that selected on the view
    // The single read's tree the view holds: its xPath and innermost node.
    std::u16string viewPath_;
    qv::ComPtr<IXMLDOMElement> viewCurrent_;
};

}  // namespace dasnmp
