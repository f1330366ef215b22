// Fixture of the ticket-services tests: a fresh root with the XML services
// and qvliTickets registered, and small helpers around BSTRs and files.
#pragma once
#include <string>
#include "TicketInterfaces.h"
#include "com/object.h"
#include "qvtest.h"
#include "xml/msxml.h"

namespace tt {

// A BSTR owned by the test.
class Bstr {
public:
    Bstr() = default;
    Bstr(const char16_t* s) : b_(s ? SysAllocString(s) : nullptr) {}
    Bstr(const std::u16string& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return b_; }
    BSTR* put() { SysFreeString(b_); b_ = nullptr; return &b_; }
    bool null() const { return b_ == nullptr; }
    std::u16string str() const { return b_ ? std::u16string(b_, SysStringLen(b_)) : std::u16string(); }
    std::string utf8() const;
private:
    BSTR b_ = nullptr;
};

std::u16string W(const std::string& s);
std::string U(const std::u16string& s);

template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
    qv::ComPtr<I> p;
    p.CoCreateInstance(progId);
    return p;
}

// Runs a command and returns its standard output (the exit status in *status).
std::string Shell(const std::string& command, int* status = nullptr);
// Quotes text for the shell.
std::string Sh(const std::string& text);

class TicketTest : public qv::test::RootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The per-user product folder ("<appdata>/QV/Tessaly/").
    std::string ProductFolder() const;
    qv::ComPtr<IXMLDataUnion> NewTicket() { return Make<IXMLDataUnion>(u"RADIZ.XMLDataUnion"); }
    qv::ComPtr<IXMLSimpleAccessor> NewAccessor() { return Make<IXMLSimpleAccessor>(u"RADIZ.XMLSimpleAccessor"); }
    qv::ComPtr<IXMLCacheMgr> NewCache() { return Make<IXMLCacheMgr>(u"RADIZ.XMLCacheMgr"); }
    std::u16string Xml(IXMLDataUnion* t);
};

// Registers the XML services and qvliTickets into the current root (for children).
bool RegisterAll();

}  // namespace tt
