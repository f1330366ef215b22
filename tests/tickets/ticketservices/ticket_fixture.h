// Fixture of the ticket-services tests: a fresh root with the XML services
// and qvliTickets registered, and small helpers around BSTRs and files.
#pragma once
#include <string>
#include "TicketInterfaces.h"
#include "com/object.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "text.h"
#include "xml/msxml.h"

namespace tt {

using qv::Bstr;

using qv::test::U8;
using qv::test::W;

template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
    qv::ComPtr<I> p;
    p.CoCreateInstance(progId);
    return p;
}

// Runs a command and returns its standard output (the exit status in *status).
std::string Shell(const std::string& command, int* status = nullptr);
// Quotes text for the shell.
std::string Sh(const std::string& text);

class TicketTest : public qv::test::ComTest {
protected:
    void TearDown() override;
    // The per-user product folder ("<appdata>/QV/Tessaly/").
    std::string ProductFolder() const;
    qv::ComPtr<IXMLDataUnion> NewTicket() { return Make<IXMLDataUnion>(VIPROGID_XMLDataUnion); }
    qv::ComPtr<IXMLSimpleAccessor> NewAccessor() { return Make<IXMLSimpleAccessor>(VIPROGID_XMLSimpleAccessor); }
    qv::ComPtr<IXMLCacheMgr> NewCache() { return Make<IXMLCacheMgr>(VIPROGID_XMLCacheMgr); }
    std::u16string Xml(IXMLDataUnion* t);
};

// Registers the XML services and qvliTickets into the current root (for children).
bool RegisterAll();

}  // namespace tt
