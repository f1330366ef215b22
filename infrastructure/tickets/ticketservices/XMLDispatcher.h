// The XML dispatcher proper: the per-user handler registry
// "XMLDispatchData.xml" shared by all dispatcher objects of a process, and
// the registration files dropped into "xmlreg".
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include "TicketInterfaces.h"
#include "common/cpMutex.h"
#include "com/object.h"
#include "xml/msxml.h"
#include "common/Logging.h"

// The registry document shared by the process's dispatchers (null when none).
qv::ComPtr<IXMLDataUnion> DispatcherRegistryTicket();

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

    // Runs a directive sequence over the data; the sequence after the run in result.
    HRESULT ProcessXML(IXMLDataUnion* directives, IXMLDataUnion* data, std::u16string_view params, ULONG options,
                       std::u16string_view asyncId, std::u16string& result);
    // One handler over the data through a one-directive sequence; context
    // holds the sequence after the run.
    HRESULT ApplyHandler(std::u16string_view handlerId, IXMLDataUnion* data, std::u16string& context,
                         std::u16string* result = nullptr);

    // Reads and deletes the registration files of the drop folder.
    void ProcessRegistrationFiles();
    // From now on serves a page script: the documents it reads and writes stay
    // inside the product folders (tickets it makes and its cache manager too).
    void ConfineToProductFolders();

    // The ticket's DOM, or null (logged at level 2 unless quiet).
    static qv::ComPtr<IXMLDOMDocument2> GetXMLDataUnionDom(IXMLDataUnion* ticket, bool quiet = false);
    // The per-user product folder P, ending in a separator.
    static std::u16string WorkingDirectory();

private:
    bool ResolveProcessingSequence(std::u16string& params, qv::ComPtr<IXMLDataUnion>& directives, IXMLDataUnion* data,
                                   std::u16string& groupId, bool cacheAllowed);
    bool FindPrologProcessingInstruction(IXMLDataUnion* data, std::u16string& target);
    static std::u16string SequenceFromInstruction(const std::u16string& pi);
    static bool SequenceIdAllowed(const std::u16string& id);
    // ownText: the caller's sequence, given back to it when the cached one does not do.
    bool LoadCachedSequence(const std::u16string& sequenceId, const std::u16string& groupId, qv::ComPtr<IXMLDataUnion>& directives,
                            std::u16string_view ownText);
    bool ResolveMacro(std::u16string& name, const std::u16string& params, bool declare, bool firstPass);
    void ResolveEntityMacros(IXMLDataUnion* doc, const std::u16string& params, bool firstPass);
    void UpdateDependentFiles(IXMLDOMNode* node, int depth = 0);
    bool QualifyDirective(IXMLDOMNode* directive, IXMLDataUnion* data);
    static std::u16string GetSelectionNamespaces(IXMLDOMNode* directive);
    void CacheSnapshot(const std::u16string& groupId, IXMLDataUnion* directives, IXMLDataUnion* data, LONG expiration);
    HRESULT ProcessXMLAux(qv::ComPtr<IXMLDataUnion>& directives, IXMLDataUnion* data, std::u16string_view params, ULONG options,
                          std::u16string& result);
    HRESULT ApplyDirective(IXMLDOMNode* entry, IXMLDOMNode* directive, IXMLDataUnion* data, std::u16string_view params);
    void ApplyFilters(IXMLDOMNode* entry, IXMLDOMNode* directive, IXMLDataUnion* data, bool result);
    HRESULT ExecuteDispatcherDirective(IXMLDOMNode* directive, IXMLDataUnion* data, std::u16string params);
    void CacheResult(IXMLDataUnion* data, const std::u16string& groupId, std::u16string& cacheId, LONG expiration);
    // The registry's root element, or null.
    static qv::ComPtr<IXMLDOMNode> RegistryRoot();
    void SetHandlerList(std::u16string_view id, bool remove);
    void SaveRegistry();
    // A new ticket, confined as this dispatcher is.
    HRESULT NewTicket(qv::ComPtr<IXMLDataUnion>& ticket);

    qv::ComPtr<IXMLCacheMgr> cache_;
    std::atomic<bool> confined_{false};
    CPMutex mutex_{"RADIZ.XMLDispatcher"};
    // Nesting of sequences run by Import: per thread, since the object is
    // shared between threads and a nested run stays on its caller's thread.
    static thread_local unsigned depth_;
    qv::ObjectLog log_{"RADIZ.XMLDispatcher"};
};
