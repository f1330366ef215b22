// What the ticket object's tests share: a printer's device in the port map
// as service discovery stores it (paper management on 8085, calibration on
// 8086 at the device's address), a loopback address of the test's own, and
// the ticket object and its container called by name as the colour
// centre's pages call them.
#pragma once
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "Content.h"
#include "ICCParameters.h"
#include "PortMap.h"
#include "TicketComm.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "qvtest.h"
#include "colour_printer.h"
#include "own_loopback.h"
#include "script.h"

namespace tickettest {

using qv::test::Args;

using qv::test::OwnLoopback;

// The device as discovery stores it (tests/support/colour_printer.h).
using qv::test::AddColourPrinter;
inline void AddPrinter(const std::string& address, std::initializer_list<const char16_t*> types = {u"paper.management",
                                                                                                   u"paper.calibration"}) {
    AddColourPrinter(address, types);
}

// A ticket object and one container, as a page holds them.
class Ticket {
public:
    Ticket() {
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TicketComm, ticket_));
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, params_));
    }
    void Set(const char16_t* key, const std::string& value) {
        qv::test::Script(params_.get()).Call(u"Set", Args().Text(key).Text(qv::ToUtf16(value)));
    }
    // "" for an absent key.
    std::string Get(const char16_t* key) {
        return qv::ToUtf8(qv::test::Script(params_.get()).Text(u"Get", Args().Text(key), nullptr, DISPATCH_METHOD));
    }
    bool Has(const char16_t* key) {
        HRESULT hr = E_FAIL;
        qv::test::Script(params_.get()).Text(u"Get", Args().Text(key), &hr, DISPATCH_METHOD);
        return hr == S_OK;
    }
    void Remove(const char16_t* key) { qv::test::Script(params_.get()).Call(u"Remove", Args().Text(key)); }
    // A request by name with the container as its one argument; its text result.
    std::string Call(const char16_t* method, HRESULT* hr = nullptr) {
        qv::Variant v;
        const HRESULT r = qv::test::Script(ticket_.get()).Call(method, Args().Dispatch(Disp()), v.put());
        if (hr) *hr = r;
        return v.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(v.v.bstrVal)) : std::string();
    }
    HRESULT Bind(const std::string& address) {
        Set(u"host", address);
        HRESULT hr;
        Call(u"SetAddress", &hr);
        return hr;
    }
    IUnknown* object() const { return ticket_.get(); }
    IUnknown* container() const { return params_.get(); }

private:
    IDispatch* Disp() {
        qv::ComPtr<IDispatch> d;
        params_->QueryInterface(IID_IDispatch, d.put_void());
        return d.get();
    }
    qv::ComPtr<IUnknown> ticket_, params_;
};

}  // namespace tickettest
