// What every data adapter shares: its view (a DOM document it fills from
// its source and selects the rule's XPath on), the argument and device
// checks in the order the engine relies on, and the answers of the members
// an adapter does not carry. Adapter classes are apartment-bound: no locks.
#pragma once
#include <string>

#include "IDataAdaptor.h"
#include "IDevice.h"
#include "com/owners.h"

namespace qv::support::adaptor {

// A new view: the DOM document class, else the version-independent one;
// no async load, no validation, no external entities, XPath selection (with
// namespaces, when given, set first). Fails with the creation's HRESULT.
HRESULT CreateView(ComPtr<IXMLDOMDocument2>& view, const char16_t* selectionNamespaces = nullptr);

// Location and GetXpath of an adapter without them.
HRESULT NoLocation(BSTR* pVal);
HRESULT NoLocation(BSTR newVal);
HRESULT NoConversion(BSTR inputValue, BSTR* outputXPath);

// The device as the adapters read it.
struct DeviceFields {
    std::u16string id, friendlyName, model;
    DeviceIDType type = UnKnown;
};

// GetData's and GetDocument's first checks: a null xPath, type or out
// pointer is E_POINTER, an empty xPath E_INVALIDARG; with readsDevice a
// null device is E_POINTER and one without an ID, friendly name or model,
// or of an unknown kind, E_INVALIDARG (its fields go to fields). Clears
// *out (an IXMLDOMNodeList* or a BSTR) once the arguments pass.
HRESULT CheckArguments(BSTR xPath, BSTR type, void** out, IDevice* device, bool readsDevice,
                       DeviceFields* fields = nullptr);
HRESULT ReadDevice(IDevice* device, DeviceFields& fields);

// Proves xPath on the view before the source is read: kNoView without a
// view, kBadXPath when selecting it gives no list.
HRESULT TrySelect(IXMLDOMDocument2* view, BSTR xPath);
// The answer of GetData (the selection) or of GetDocument (the whole view).
HRESULT Select(IXMLDOMDocument2* view, BSTR xPath, IXMLDOMNodeList** resultList);
HRESULT WholeView(IXMLDOMDocument2* view, BSTR* xmlDoc);

}  // namespace qv::support::adaptor
