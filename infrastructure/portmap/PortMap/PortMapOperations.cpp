// PortMapCore: the frame every operation runs in, and the operations.
#include "PortMapCorePrivate.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>
#include "ContentXml.h"
#include "PortMap.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/PlatformServices.h"
#include "xml/msxml.h"

namespace portmap {
namespace {

constexpr char16_t kEmptyMap[] = u"<PortMap><DeviceList></DeviceList></PortMap>";

// Reads list (a device list's IContentXML) from the element, as its text would.
HRESULT ReadListTree(xmlNodePtr element, void* list) {
    return content::ReadElement(static_cast<IContentXML*>(list), element);
}

}  // namespace

class PortMapCore::Borrow {
public:
    Borrow(PortMapCore* core, Pass& pass, bool mutating)
        : core_(core), pass_(pass), mutating_(mutating), before_(pass.generation) {
        std::swap(core_->accessor_, pass_.shared);
        std::swap(core_->index_, pass_.index);
        std::swap(core_->pathLookups_, pass_.pathLookups);
    }
    ~Borrow() {
        if (mutating_ && !core_->untouched_ && core_->changed_ && pass_.generation == before_) {
            if (pass_.docCurrent) {
                core_->accessor_->LoadXML(MakeBstr(pass_.doc));
            } else {
                QV_LOG(1, "PMC: an unwritten change of the pass's map cannot be undone; it is kept.");
                pass_.dirty = true;
                ++pass_.generation;
            }
            core_->DropIndex();
        }
        std::swap(core_->accessor_, pass_.shared);
        std::swap(core_->index_, pass_.index);
        std::swap(core_->pathLookups_, pass_.pathLookups);
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

private:
    PortMapCore* core_;
    Pass& pass_;
    bool mutating_;
    unsigned long before_;
};

// ---- the shared frame of every operation -----------------------------------------

void PortMapCore::RequireObjects() const {
    if (!archive_) qv::Fail(FAILED(hrArchive_) ? hrArchive_ : E_FAIL, "PMC: no secured archive object");
    if (!accessor_) qv::Fail(FAILED(hrAccess_) ? hrAccess_ : E_FAIL, "PMC: no XML accessor object");
}

void PortMapCore::Raise(const OpTexts& texts, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof text, texts.error, static_cast<int>(hr));
    QV_LOG(2, "%s", text);
    throw CPException(text, hr);
}

HRESULT PortMapCore::Load(const OpTexts& texts, const qv::Bstr& doc) {
    if (texts.contents) QV_LOG(4, texts.contents, doc.get());
    DropIndex();
    HRESULT hr = accessor_->LoadXML(doc);
    if (FAILED(hr)) {
        QV_LOG(2, "%s", texts.loadFailure);
        return hr;
    }
    QV_LOG(4, "%s", texts.loaded);
    return S_OK;
}

std::optional<PortMapCore::Stamp> PortMapCore::StoredStamp() {
    const qv::Bstr entry = MakeBstr(kEntry);
    ULONG values[3];
    const ULONG items[3] = {2, 4, 1};  // CRC-32, uncompressed size, DOS date and time
    for (int i = 0; i < 3; ++i) {
        qv::Variant v;
        if (FAILED(archive_->GetFileInfoItem(entry, items[i], v.put())) || v.v.vt != VT_UI4) return std::nullopt;
        values[i] = v.v.ulVal;
    }
    return Stamp{values[0], values[1], values[2]};
}

HRESULT PortMapCore::ReadDocument(const OpTexts& texts) {
    std::optional<Stamp> stamp = StoredStamp();
    if (stamp && loaded_ == stamp) {
        QV_LOG(5, "PMC: the stored port map is the one already loaded.");
        return S_OK;
    }
    loaded_.reset();
    qv::Bstr read;
    const qv::Bstr* doc = &read;
    HRESULT hr = S_OK;
    if (stamp && written_ && written_->stamp == *stamp) {
        QV_LOG(5, "PMC: the stored port map is the one this object wrote last.");
        doc = &written_->doc;
    } else {
        hr = getSecuredArchiveContents(read);
    }
    if (FAILED(hr)) {
        // An unreadable map is an error, not an empty success.
        QV_LOG(2, "%s", texts.readFailure);
        return hr;
    }
    hr = Load(texts, *doc);
    if (SUCCEEDED(hr)) loaded_ = stamp;
    return hr;
}

bool PortMapCore::Covers(const Pass& pass) const { return pass.path == archivePath_ && (pass.open > 0 || pass.dirty); }

template <class Steps> HRESULT PortMapCore::RunSteps(Steps&& steps, Pass* pass) {
    // The steps say when they changed the accessor's document (also before
    // they throw), and when they left it as loaded after all.
    untouched_ = false;
    changed_ = false;
    indexFollows_ = false;
    stored_ = false;
    deferTo_ = pass;
    struct Changed {
        PortMapCore* core;
        ~Changed() {
            core->deferTo_ = nullptr;
            if (core->untouched_ || !core->changed_) return;
            // A document the steps stored is the stored entry as it stands.
            if (core->stored_ && core->written_)
                core->loaded_ = core->written_->stamp;
            else
                core->loaded_.reset();
            if (!core->indexFollows_) core->DropIndex();
        }
    } changed{this};
    return steps();
}

template <class Steps> void PortMapCore::Mutate(const OpTexts& texts, Steps&& steps) {
    RequireObjects();
    HRESULT hr;
    Pass& pass = ProcessPass();
    std::unique_lock<std::mutex> passLock(pass.lock);
    const bool inPass = Covers(pass);
    if (!inPass) passLock.unlock();
    if (inPass) {
        Borrow borrowed(this, pass, true);
        hr = RunSteps(steps, &pass);
    } else {
        ArchiveLock lock(archive_.get());
        hr = lock.held() ? ReadDocument(texts) : lock.result();
        if (SUCCEEDED(hr)) hr = RunSteps(steps, nullptr);
    }
    // A copy left over from a pass whose write failed goes out with the next change.
    if (inPass && pass.open == 0 && pass.dirty) WritePass(pass);
    if (FAILED(hr)) Raise(texts, hr);
}

// ---- the operations ------------------------------------------------------------------

bool PortMapCore::removeBasedonFriendlyName(std::u16string_view name, std::u16string_view portId) {
    const qv::Bstr path = MakeBstr(u"./DeviceList/Device[./FriendlyName = " + qv::XPathLiteral(name) +
                                   u"][./PortID != " + qv::XPathLiteral(portId) + u"]");
    QV_LOG(4, "PMC::removeBasedonFriendlyName, CPPathRemDevice: %S", path.get());
    if (!MayHoldNameBesides(name, portId)) return false;
    // Without an index that knows the names, a read tells whether there is
    // anything to remove before the copy is kept for undoing it.
    if (!(index_ && index_->usable && index_->namesUsable)) {
        qv::Bstr found;
        if (accessor_->XMLGet(path, 1, found.put()) == S_FALSE) return false;
    }
    KeepUndo();
    const qv::Bstr empty = MakeBstr(u"");
    bool removed = false;
    while (accessor_->XMLSet(path, empty, 3) == S_OK) {
        removed = true;
        changed_ = true;
        DropIndex();
    }
    return removed;
}

void PortMapCore::Add(IContent* record) {
    static const OpTexts kTexts{"PMC::Add, get existing SAM content.", "PMC::Add(), got secured archive contents: %S",
                                "PMC::Add, LoadXML failed!", "PMC::Add, LoadXML succeeded",
                                "PMC::Add, error code:%d see log messages"};
    if (!record) Raise(kTexts, E_POINTER);
    Mutate(kTexts, [&]() -> HRESULT {
        qv::Bstr portId;
        HRESULT hr = record->get_PortID(portId.put());
        if (FAILED(hr)) return hr;
        QV_LOG(4, "PMC::Add, CPPortID: %S", portId.get());
        qv::Bstr name;
        bool removed = false;
        if (SUCCEEDED(record->get_FriendlyName(name.put())) && !name.view().empty()) {
            try {
                removed = removeBasedonFriendlyName(name.view(), portId.view());
            } catch (const std::exception&) {
                QV_LOG(1, "PMC::Add(), Got exception while doing removeBasedonFriendlyName");
                removed = true;  // it may have removed some
            }
        }
        const qv::Bstr path = MakeBstr(DevicePath(portId.view()));
        qv::Bstr found;
        hr = FindByPortId(portId.view(), found);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) {
            QV_LOG(4, "PMC::Add, selected device is already there.");
            untouched_ = !removed;
            return S_OK;
        }
        QV_LOG(4, "PMC::Add, CPPathGetDevice: %S", path.get());
        // A device list carries at most this many devices: a longer map
        // could not be handed out whole.
        qv::Bstr last;
        const std::u16string limit = u"./DeviceList/Device[" + qv::ToUtf16(std::to_string(kPortMapMaxDevices)) + u"]";
        // Fewer devices in all than the limit: no list reaches it.
        const bool below = index_ && index_->usable && index_->devices.size() < kPortMapMaxDevices;
        if (!below && accessor_->XMLGet(MakeBstr(limit), 1, last.put()) == S_OK) {
            QV_LOG(1, "PMC::Add, the port map already holds %u devices; the device is not added.", kPortMapMaxDevices);
            return QV_E_PORTMAP_FULL;
        }
        qv::ComPtr<IContentXML> xmlForm;
        hr = record->QueryInterface(IID_IContentXML, xmlForm.put_void());
        if (FAILED(hr)) return hr;
        qv::Bstr xml;
        hr = xmlForm->ToXML(xml.put());
        if (FAILED(hr)) return hr;
        hr = accessor_->XMLSet(MakeBstr(u"./DeviceList"), xml, 2);
        QV_LOG(4, "PMC::Add, deviceContentXML: %S", xml.get());
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::Add, XMLSet failed!");
            return hr;
        }
        changed_ = true;
        IndexAppended();
        QV_LOG(4, "PMC::Add, XMLSet succeeded!");
        return putAccessorContentInSecuredArchive();
    });
}

// The stored device of path as a new record.
static HRESULT StoredRecord(const qv::Bstr& xml, qv::ComPtr<IContent>& out) {
    CPComPtr<IContent> made;
    HRESULT hr = qv::CreateByProgId(u"RADIZ.DeviceContent.1", made);
    if (FAILED(hr)) return hr;
    qv::ComPtr<IContentXML> form;
    hr = made->QueryInterface(IID_IContentXML, form.put_void());
    if (FAILED(hr)) return hr;
    hr = form->FromXML(xml);
    if (FAILED(hr)) return hr;
    out = made.Get();
    return S_OK;
}

// The stored record with what the query sets taken off or put in by `apply`.
static HRESULT Applied(const qv::Bstr& stored, IDeviceContent* query, HRESULT (IDeviceContent::*apply)(IDeviceContent*),
                       qv::ComPtr<IContent>& device) {
    HRESULT hr = StoredRecord(stored, device);
    if (FAILED(hr)) return hr;
    qv::ComPtr<IDeviceContent> target = device.As<IDeviceContent>();
    if (!target) return E_NOINTERFACE;
    return (target.get()->*apply)(query);
}

namespace {
// A device record to read from a tree: the element itself, or the Device
// child at place of a device list holding count of them.
struct DeviceTree {
    IContentXML* record;
    std::optional<size_t> place;
    size_t count = 0;
    bool read = false;
};

HRESULT ReadDeviceTree(xmlNodePtr element, void* context) {
    DeviceTree& tree = *static_cast<DeviceTree*>(context);
    if (tree.place) {
        const std::vector<xmlNodePtr> devices = content::Children(element, "Device");
        // A list out of step with the index leaves the text to answer.
        if (devices.size() != tree.count || *tree.place >= devices.size()) return S_FALSE;
        element = devices[*tree.place];
    }
    tree.read = true;
    return content::ReadElement(tree.record, element);
}
}  // namespace

HRESULT PortMapCore::ReadStoredDevice(std::u16string_view portId, qv::ComPtr<IContent>& device, qv::Bstr& xml,
                                      HRESULT& made) {
    made = S_OK;
    const Matches found = LocatePortId(portId);
    // The log shows the device's text, so it is made then anyway; several
    // devices with the id are read as their joined text.
    qv::ComPtr<IXMLNodeSelect> select = LogAdmits(4) ? nullptr : accessor_.As<IXMLNodeSelect>();
    if (select && (found.byPath || (found.places && found.places->size() == 1 && index_->oneList))) {
        qv::ComPtr<IUnknown> node;
        qv::ComPtr<IXMLNodeTree> tree;
        if (select->SelectNode(MakeBstr(found.byPath ? DevicePath(portId) : u"./DeviceList"), node.put()) == S_OK && node)
            tree = node.As<IXMLNodeTree>();
        if (tree) {
            CPComPtr<IContent> record;
            made = qv::CreateByProgId(u"RADIZ.DeviceContent.1", record);
            if (FAILED(made)) return S_OK;
            qv::ComPtr<IContentXML> form;
            made = record->QueryInterface(IID_IContentXML, form.put_void());
            if (FAILED(made)) return S_OK;
            DeviceTree read{form.get(), std::nullopt, 0};
            if (!found.byPath) {
                read.place = found.places->front();
                read.count = index_->devices.size();
            }
            const HRESULT hr = tree->ReadTree(&ReadDeviceTree, &read);
            if (read.read) {
                made = hr;
                if (SUCCEEDED(hr)) device = record.Get();
                return S_OK;
            }
        }
    }
    const HRESULT hr = MatchesText(found, portId, xml);
    if (hr == S_OK) made = StoredRecord(xml, device);
    return hr;
}

// The record's port id, its device's path and stored text, and its query
// interface, each step logged under op; S_OK when all are there.
HRESULT PortMapCore::Located(const char* op, const char* pathName, IContent* record, qv::Bstr& portId, qv::Bstr& path,
                             qv::Bstr& stored, qv::ComPtr<IDeviceContent>& query) {
    HRESULT hr = record->get_PortID(portId.put());
    if (hr != S_OK) return hr;
    QV_LOG(4, "PMC::%s, CPPortID: %S", op, portId.get());
    path = MakeBstr(DevicePath(portId.view()));
    QV_LOG(4, "PMC::%s, %s: %S", op, pathName, path.get());
    hr = FindByPortId(portId.view(), stored);
    if (hr != S_OK) {
        QV_LOG(2, "PMC::%s, XMLGet failed!", op);
        return hr;
    }
    QV_LOG(4, "PMC::%s, XMLGet succeeded!", op);
    QV_LOG(4, "PMC::%s, deviceContentXML: %S", op, stored.get());
    return record->QueryInterface(IID_IDeviceContent, query.put_void());
}

void PortMapCore::Remove(IContent* record) {
    static const OpTexts kTexts{"PMC::Remove, get existing SAM content failed.", "PMC::Remove, got secured archive contents: %S",
                                "PMC::Remove, LoadXML failed!", "PMC::Remove, LoadXML succeeded",
                                "PMC::Remove, error code:%d see log messages"};
    if (!record) Raise(kTexts, E_POINTER);
    Mutate(kTexts, [&]() -> HRESULT {
        qv::Bstr portId, path, stored;
        qv::ComPtr<IDeviceContent> query;
        HRESULT hr = Located("Remove", "CPPathRemDevice", record, portId, path, stored, query);
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        VARIANT_BOOL nothing = VARIANT_FALSE, onlyPort = VARIANT_FALSE;
        query->NothingSet(&nothing);
        hr = query->OnlyPortIDSet(&onlyPort);
        if (FAILED(hr)) return hr;
        const std::optional<size_t> place = IndexedPlace(portId.view());
        if (nothing == VARIANT_TRUE && onlyPort == VARIANT_TRUE) {
            QV_LOG(4, "PMC::Remove, in PortID only set if");
            hr = accessor_->XMLSet(path, MakeBstr(u""), 3);
            if (SUCCEEDED(hr)) {
                changed_ = true;
                if (place) IndexRemoved(*place);
            }
        } else {
            QV_LOG(4, "PMC::Remove, in more than just PortID set if");
            qv::ComPtr<IContent> device;
            hr = Applied(stored, query.get(), &IDeviceContent::RemoveWhatIsSet, device);
            if (FAILED(hr)) return hr;
            qv::Bstr xml;
            hr = device.As<IContentXML>()->ToXML(xml.put());
            if (FAILED(hr)) return hr;
            hr = accessor_->XMLSet(path, xml, 3);
            if (SUCCEEDED(hr)) {
                changed_ = true;
                if (place) IndexReplaced(*place);
            }
        }
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::Remove, Setting removed device xml failed!");
            return S_OK;
        }
        QV_LOG(4, "PMC::Remove, XMLSet succeeded!");
        return putAccessorContentInSecuredArchive();
    });
}

void PortMapCore::Update(IContent* record) {
    static const OpTexts kTexts{"PMC::Update, get existing SAM content failed.", "PMC::Update, got secured archive contents: %S",
                                "PMC::Update, LoadXML failed!", "PMC::Update, LoadXML succeeded",
                                "PMC::Update, error code:%d see log messages"};
    if (!record) Raise(kTexts, E_POINTER);
    Mutate(kTexts, [&]() -> HRESULT {
        qv::Bstr portId, path, stored;
        qv::ComPtr<IDeviceContent> query;
        HRESULT hr = Located("Update", "CPPathUpdateDevice", record, portId, path, stored, query);
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        qv::ComPtr<IContent> device;
        hr = Applied(stored, query.get(), &IDeviceContent::UpdateWhatIsSet, device);
        if (FAILED(hr)) return hr;
        qv::Bstr name;
        if (FAILED(record->get_FriendlyName(name.put()))) QV_LOG(1, "PMC::Update, Get Friendly name threw an exception");
        QV_LOG(4, "PMC::Update, Going to delete entries with friendly name: %S", name.get() ? name.get() : u"");
        bool removed = false;
        if (!name.view().empty()) {
            try {
                removed = removeBasedonFriendlyName(name.view(), portId.view());
                QV_LOG(4, "PMC::Update, Removed Friendly name %S", name.get());
            } catch (const std::exception&) {
                QV_LOG(1, "PMC::Update, removeBasedonFriendlyName threw an exception");
                removed = true;  // it may have removed some
            }
        }
        qv::Bstr xml;
        hr = device.As<IContentXML>()->ToXML(xml.put());
        if (FAILED(hr)) return hr;
        // A document that would be stored as it is stored now is not
        // written again.
        if (!removed && xml.view() == stored.view()) {
            QV_LOG(4, "PMC::Update, the stored device is unchanged.");
            untouched_ = true;
            return S_OK;
        }
        const std::optional<size_t> place = IndexedPlace(portId.view());
        hr = accessor_->XMLSet(path, xml, 3);
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::Update, Setting updated device xml failed!");
            return S_OK;
        }
        changed_ = true;
        QV_LOG(4, "PMC::Update, XMLSet succeeded!");
        qv::Bstr now;
        if (!removed && accessor_->XMLGet(path, 8, now.put()) == S_OK && now.view() == stored.view()) {
            QV_LOG(4, "PMC::Update, the stored device is unchanged.");
            untouched_ = true;
            return S_OK;
        }
        if (place) IndexReplaced(*place);
        return putAccessorContentInSecuredArchive();
    });
}

void PortMapCore::scrubAllPorts() {
    static const OpTexts kTexts{"PMC::scrubAllPorts, create XMLSimpleAccessor failed.", nullptr,
                                "PMC::scrubAllPorts, LoadXML failed!", "PMC::scrubAllPorts, LoadXML succeeded.",
                                "PMC::scrubAllPorts, error code:%d see log messages"};
    QV_LOG(3, "Entering PMC::scrubAllPorts()");
    Mutate(kTexts, [&]() -> HRESULT {
        // The accessor cannot replace the document element in place; loading
        // the empty map gives the same document.
        KeepUndo();
        changed_ = true;
        HRESULT hr = accessor_->LoadXML(MakeBstr(kEmptyMap));
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::scrubAllPorts, Setting scrubbed port info xml failed!");
            return S_OK;
        }
        QV_LOG(4, "PMC::scrubAllPorts, XMLSet succeeded!");
        return putAccessorContentInSecuredArchive();
    });
}

void PortMapCore::GetMatchingDevices(IContent* record, IIterator** list) {
    static const OpTexts kTexts{"PMC::GetMatchingDevices, get existing SAM content failed.",
                                "PMC::GetMatchingDevices, got secured archive contents: %S",
                                "PMC::GetMatchingDevices, LoadXML failed!", "PMC::GetMatchingDevices, LoadXML succeeded",
                                "PMC::GetMatchingDevices, error code:%d see log messages"};
    if (!record || !list) Raise(kTexts, E_POINTER);
    RequireObjects();
    HRESULT hr = S_OK;
    // The archive's lock covers the read alone; a pass's lock, the whole
    // use of its working copy.
    Pass& pass = ProcessPass();
    std::unique_lock<std::mutex> passLock(pass.lock);
    if (Covers(pass) && pass.open == 0 && pass.dirty) WritePass(pass);
    std::optional<Borrow> borrowed;
    if (Covers(pass)) {
        borrowed.emplace(this, pass, false);
    } else {
        passLock.unlock();
        ArchiveLock lock(archive_.get());
        hr = lock.held() ? ReadDocument(kTexts) : lock.result();
    }
    if (FAILED(hr)) Raise(kTexts, hr);

    auto selected = [&](HRESULT r, const qv::Bstr& xml) {
        if (r == S_OK) {
            QV_LOG(4, "PMC::GetMatchingDevices, XMLGet succeeded!");
            QV_LOG(4, "PMC::GetMatchingDevices, deviceContentXML: %S", xml.get());
            return;
        }
        QV_LOG(2, "PMC::GetMatchingDevices, XMLGet failed!");
        Raise(kTexts, r);
    };
    auto newList = [&]() {
        CPComPtr<IIterator> made;
        HRESULT r = qv::CreateByProgId(u"RADIZ.DeviceList.1", made);
        if (FAILED(r)) Raise(kTexts, r);
        return qv::ComPtr<IIterator>(made.Get());
    };

    qv::Bstr portId;
    record->get_PortID(portId.put());
    QV_LOG(4, "PMC::GetMatchingDevices, portID[%S]", portId.get() ? portId.get() : u"");
    qv::ComPtr<IDeviceContent> query;
    VARIANT_BOOL nothing = VARIANT_FALSE, onlyPort = VARIANT_FALSE;
    bool matchAll = FAILED(record->QueryInterface(IID_IDeviceContent, query.put_void())) || FAILED(query->NothingSet(&nothing));
    if (!matchAll && nothing == VARIANT_TRUE) {
        hr = query->OnlyPortIDSet(&onlyPort);
        if (FAILED(hr)) Raise(kTexts, hr);
        qv::Bstr xml;
        if (onlyPort == VARIANT_TRUE) {
            QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice, getting a device, matching portID");
            QV_LOG(4, "PMC::GetMatchingDevices, CPPortID: %S", portId.get());
            const qv::Bstr path = MakeBstr(DevicePath(portId.view()));
            QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice: %S", path.get());
            qv::ComPtr<IContent> device;
            selected(ReadStoredDevice(portId.view(), device, xml, hr), xml);
            if (FAILED(hr)) Raise(kTexts, hr);
            qv::ComPtr<IIterator> result = newList();
            hr = result->Add(device.get());
            if (FAILED(hr)) Raise(kTexts, hr);
            *list = result.detach();
            return;
        }
        QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice, getting entire device list");
        qv::ComPtr<IIterator> result = newList();
        qv::ComPtr<IContentXML> form = result.As<IContentXML>();
        if (!form) Raise(kTexts, E_NOINTERFACE);
        // The list reads the accessor's parsed tree; the text is made and
        // parsed again only where the tree cannot be handed over.
        qv::ComPtr<IUnknown> found;
        qv::ComPtr<IXMLNodeSelect> select = accessor_.As<IXMLNodeSelect>();
        qv::ComPtr<IXMLNodeTree> tree;
        if (select && select->SelectNode(MakeBstr(u"./DeviceList"), found.put()) == S_OK && found)
            tree = found.As<IXMLNodeTree>();
        if (tree) {
            QV_LOG(4, "PMC::GetMatchingDevices, XMLGet succeeded!");
            if (LogAdmits(4)) {
                qv::ComPtr<IXMLDOMNode> node = found.As<IXMLDOMNode>();
                if (node) node->get_xml(xml.put());
                QV_LOG(4, "PMC::GetMatchingDevices, deviceContentXML: %S", xml.get());
            }
            tree->ReadTree(&ReadListTree, form.get());
        } else {
            selected(accessor_->XMLGet(MakeBstr(u"./DeviceList"), 8, xml.put()), xml);
            form->FromXML(xml);
        }
        *list = result.detach();
        return;
    }

    QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice, getting a device, matching all set");
    std::u16string pathText = u".//Device";
    if (query) {
        qv::Bstr part;
        if (SUCCEEDED(query->BuildComplexXPath(query.get(), part.put()))) pathText += part.view();
    }
    const qv::Bstr path = MakeBstr(pathText);
    QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDeviceComplex: %S", path.get());
    qv::Bstr xml;
    // A query by friendly name alone is answered from the index when it
    // knows every device and every name.
    qv::Bstr name;
    if (index_ && index_->usable && index_->namesUsable && index_->onlyDevices &&
        SUCCEEDED(record->get_FriendlyName(name.put())) && !name.view().empty() &&
        pathText == u".//Device[FriendlyName = " + qv::XPathLiteral(name.view()) + u"]") {
        auto it = index_->byName.find(name.str());
        std::u16string text;
        if (it != index_->byName.end())
            for (size_t i : it->second) {
                if (!text.empty()) text += kDelimiter;
                text += index_->devices[i];
            }
        const HRESULT found = text.empty() ? S_FALSE : S_OK;
        xml = text.empty() ? qv::Bstr() : MakeBstr(text);
        selected(found, xml);
    } else {
        selected(accessor_->XMLGet(path, 8, xml.put()), xml);
    }
    qv::ComPtr<IIterator> result = newList();
    hr = S_OK;
    std::u16string_view all = xml.view();
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(kDelimiter[0], start);
        if (end == std::u16string_view::npos) end = all.size();
        qv::ComPtr<IContent> device;
        hr = StoredRecord(MakeBstr(all.substr(start, end - start)), device);
        if (SUCCEEDED(hr)) hr = result->Add(device.get());
        start = end + 1;
    }
    *list = result.detach();
}

}  // namespace portmap
