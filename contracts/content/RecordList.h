// The ordered list of records behind both list classes: entries keyed by
// one property of the record (ServiceID or PortID), in ordinal key order,
// with one walking position shared by everyone who holds the list, its XML
// form, and a limit past which an add is refused.
#pragma once
#include <libxml/tree.h>
#include <string>
#include <utility>
#include <vector>
#include "Content.h"
#include "com/owners.h"

namespace content {

struct ListKind {
    const char* className;         // "CServiceList", for the log lines
    const char16_t* root;          // "ServiceList": the XML element of the list
    const char* itemPath;          // "./Service": the records' elements below it
    const char* itemName;          // "Service": their element name
    const char16_t* itemProgId;    // "RADIZ.ServiceContent.1"
    const char* pathLog;           // the log line of each record read
    HRESULT (IContent::*key)(BSTR*);
    size_t limit;                  // at most this many records
};

class RecordList {
public:
    explicit RecordList(const ListKind& kind) : kind_(kind) {}

    HRESULT Next(IContent** out);
    HRESULT Prev(IContent** out);
    HRESULT First(IContent** out);
    HRESULT Last(IContent** out);
    // The first record whose key property (read now) equals the text exactly.
    HRESULT Find(BSTR key, IContent** out);
    // Inserts the record unless its key is present; refuses (E_FAIL, with the
    // error object's text) a new key once the list holds `limit` records.
    HRESULT Add(IContent* record);
    HRESULT Size(ULONG* out);
    // Device lists: removes the entry with that key (E_FAIL when absent).
    HRESULT Remove(BSTR key);
    HRESULT ToXML(BSTR* xml);
    HRESULT FromXML(BSTR xml);
    // FromXML of the element itself.
    HRESULT FromNode(xmlNodePtr element);

private:
    HRESULT Hand(size_t index, IContent** out);
    template <class Items> HRESULT Read(Items&& items);
    HRESULT ReadItems(xmlNodePtr root);

    const ListKind& kind_;
    std::vector<std::pair<std::u16string, qv::ComPtr<IContent>>> entries_;
    LONG walked_ = 0;
};

}  // namespace content
