// What tests and benchmarks of description evaluation share: the request
// prefixes of the device branch and an accessor base that only reads.
// Header only; a program using it links qvidl_WorkflowContracts and flowtypes.
#pragma once
#include <string>
#include "PrefixMap.h"
#include "WorkflowContracts.h"
#include "com/object.h"

namespace workflowtest {

inline const std::u16string kXdm = std::u16string(WFDescription::kSchemaHost) + u"/schemas/imaging/con/xdm/1.1/";
inline const std::u16string kDd = WFDescription::DictionariesNamespace();
// A Prefixes document binding xdm and dd.
inline const std::u16string kPrefixes = u"<Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>" + kXdm +
                                        u"</URL></PrefixMap><PrefixMap><Prefix>dd</Prefix><URL>" + kDd +
                                        u"</URL></PrefixMap></Prefixes>";

// A description's start up to its services: one accessor of the fixture
// ProgID "QvTest.FlowAccessor" for NET and a device of two values read
// through it, the serial (oid 1.1, a string) and the page count (oid 2.2).
inline const std::u16string kNetDeviceHead =
    u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><Accessors>"
    u"<Accessor name='Net'><ConnectionType name='NET'/><Module><ProgID>QvTest.FlowAccessor</ProgID><Init/></Module>"
    u"<DataTypes><DataType name='string' type='String' length='32'/>"
    u"<DataType name='count' type='Integer' byteorder='MSB'/></DataTypes></Accessor></Accessors>"
    u"<xdm:Device><dd:Identity><dd:Serial><GetValue accessor='Net' typename='string'><ObjectID><oid>1.1</oid>"
    u"</ObjectID></GetValue></dd:Serial><dd:Pages><GetValue accessor='Net' typename='count'><ObjectID><oid>2.2</oid>"
    u"</ObjectID></GetValue></dd:Pages></dd:Identity></xdm:Device>";

// An accessor whose only work is GetData, which Derived provides.
template <class Derived> class ReadingAccessor : public qv::ComObject<Derived, IDataAccess> {
public:
    HRESULT SetData(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT EnableTrigger(BSTR, BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT DisableTrigger(BSTR, BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetDataBlock(BSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT SetConfiguration(BSTR) override { return E_NOTIMPL; }

protected:
    ~ReadingAccessor() override = default;
};

}  // namespace workflowtest
