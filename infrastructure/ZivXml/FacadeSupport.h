// What the facades share: the per-object logger, creation of the inner
// service, and taking the ticket out of an IXMLData argument.
#pragma once
#include "ScriptPaths.h"
#include "TicketCreate.h"
#include "TicketDispatch.h"
#include "TicketLog.h"
#include "ZivXmlInterfaces.h"

namespace zivxml {

// Holds the module logger open under a facade's component name.
class FacadeLog {
public:
    explicit FacadeLog(const char* component) { LogInit(component); }
    ~FacadeLog() { LogEnd(); }
    FacadeLog(const FacadeLog&) = delete;
    FacadeLog& operator=(const FacadeLog&) = delete;
};

// The three messages of a converting method (null: none) and their level.
struct TicketMessages {
    const char* noUnknown;
    const char* noTicket;
    const char* callFailed;
    unsigned level;
};

// The ticket inside an xmlData facade. A null argument fails with E_POINTER
// without logging; other failures log the step's message.
HRESULT TicketOf(IXMLData* data, const TicketMessages& msgs, qv::ComPtr<IXMLDataUnion>& ticket);

}  // namespace zivxml
