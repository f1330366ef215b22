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
#include "ContentXml.h"
#include "com/dispatch.h"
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
    mutable LiveCount live{className};  // the list class's objects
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

// A list class's object: IIterator (also its IDispatch), its own interface
// Second and its XML form over one RecordList, counted in the kind's live
// objects.
template <class Derived, class Second>
class RecordListObject
    : public qv::AggregatableComObject<Derived, qv::DispatchImpl<Derived, IIterator>, qv::DispatchImpl<Derived, Second>,
                                       qv::DispatchImpl<Derived, IContentXML>, IContentNode> {
public:
    HRESULT Next(IContent** c) override { return list_.Next(c); }
    HRESULT Prev(IContent** c) override { return list_.Prev(c); }
    HRESULT Add(IContent* c) override { return list_.Add(c); }
    HRESULT First(IContent** c) override { return list_.First(c); }
    HRESULT Last(IContent** c) override { return list_.Last(c); }
    // The argument is the list's key (a device list's port id), whatever its declared name says.
    HRESULT Find(BSTR key, IContent** c) override { return list_.Find(key, c); }
    HRESULT get_Size(ULONG* n) override { return list_.Size(n); }
    HRESULT Remove(BSTR key) override { return list_.Remove(key); }
    HRESULT ToXML(BSTR* xml) override { return list_.ToXML(xml); }
    HRESULT FromXML(BSTR xml) override { return list_.FromXML(xml); }
    HRESULT FromNode(xmlNodePtr element) override { return list_.FromNode(element); }

protected:
    explicit RecordListObject(const ListKind& kind) : list_(kind), kind_(kind) { kind_.live.Constructed(); }
    ~RecordListObject() override { kind_.live.Destroyed(); }

    RecordList list_;

private:
    const ListKind& kind_;
};

}  // namespace content
