// The XML dispatcher proper: the per-user handler registry
// "XMLDispatchData.xml" shared by all dispatcher objects of a process, and
// the registration files dropped into "xmlreg".
#pragma once
#include <string>
#include <string_view>
#include "TicketInterfaces.h"
#include "common/cpMutex.h"
#include "com/object.h"
#include "xml/msxml.h"

class XMLDispatcher {
public:
    XMLDispatcher();
    ~XMLDispatcher();
    XMLDispatcher(const XMLDispatcher&) = delete;
    XMLDispatcher& operator=(const XMLDispatcher&) = delete;

    HRESULT RegisterHandler(std::u16string_view handlerId, std::u16string_view handlerProgId, LONG options);
    HRESULT UnregisterHandler(std::u16string_view handlerId);
    // The handler list; false when there is none (no registry).
    bool HandlerList(std::u16string& out);
    // The handler's element as text; empty when there is no such handler.
    std::u16string GetHandlerInfo(std::u16string_view handlerId);

    // Reads and deletes the registration files of the drop folder.
    void ProcessRegistrationFiles();

    // The ticket's DOM, or null (logged at level 2 unless quiet).
    static qv::ComPtr<IXMLDOMDocument2> GetXMLDataUnionDom(IXMLDataUnion* ticket, bool quiet = false);
    // The per-user product folder P, ending in a separator.
    static std::u16string WorkingDirectory();

private:
    void SetHandlerList(std::u16string_view id, bool remove);
    void SaveRegistry();

    qv::ComPtr<IXMLCacheMgr> cache_;
    CPMutex mutex_{"RADIZ.XMLDispatcher"};
};
