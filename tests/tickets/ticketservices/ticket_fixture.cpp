/*
 * Thin forwards to the qv::test library, plus shell quoting and cleanup for the ticket tests.
 */
#include "ticket_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/strconv.h"
#include "fs/fs.h"

namespace tt {


std::string Shell(const std::string& command, int* status) { return qv::test::RunCommand(command, status); }

std::string Sh(const std::string& text) {
    std::string out = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool RegisterAll() {
    return qv::test::RegisterModule("qvxml") && qv::test::RegisterModule("qvliTickets");
}

void TicketTest::TearDown() {
    // The cache makes the product folder the current directory; it goes with the root.
    if (chdir(qv::test::BuildDir().c_str()) != 0) chdir("/");
    ComTest::TearDown();
}

std::string TicketTest::ProductFolder() const { return qv::fs::AppDataFolder() + "/QV/Tessaly/"; }

std::u16string TicketTest::Xml(IXMLDataUnion* t) {
    // The HRESULT is dropped, so a failed get_xml shows up only through the text compared.
    Bstr b;
    t->get_xml(b.put());
    return b.str();
}

}  // namespace tt
