// CDeviceManager, "ZEZOD.DeviceManager": one device of the device list. Its
// instance data are its child objects, built from the stored device file or
// from the template and the plug-ins, and stored as devices\<Id>.xml through
// its own module loader.
#pragma once
#include <list>
#include <string>
#include <unordered_map>
#include "OLEDBSimpleProviderImpl.h"
#include "ActiveScript.h"
#include "QVPDDM.h"
#include "com/connpoint.h"
#include "common/CSHA1.h"
#include "fs/fs.h"

namespace ddm {

// A device id that may name a file: "{", 36 letters, digits or hyphens, "}".
bool IsValidDeviceId(std::u16string_view id);
// A plug-in or model name that may name an archive in the plug-ins folder:
// not empty, no path separator, drive, ".." or control character.
bool IsValidPluginName(std::u16string_view name);
// A model name as a script context name: "_GLOBAL_" for none.
std::u16string MakeIdentifier(std::u16string text);
// A free-threaded DOM document with validation on parse switched off; null when none can be made.
qv::ComPtr<IXMLDOMDocument2> NewDeviceDocument();
// Adds a file's last-write time and size (16 bytes, little-endian) to sha.
void AddFileStamp(CSHA1& sha, const WIN32_FIND_DATAW& found);
// The address the WSD port library gives for a port; false when none.
bool LookupWsdPortAddress(const std::u16string& port, std::u16string& address);

class CDeviceManager final
    : public dso::IOLEDBSimpleProviderImpl<CDeviceManager, IDeviceManager, IProvideClassInfo2,
                                           qv::ConnectionPointContainerImpl<CDeviceManager>> {
public:
    static const qv::ErrorSource& Errors();
    using AttributeMap = std::unordered_map<std::u16string, std::u16string>;
    using PluginList = std::list<std::u16string>;

    CDeviceManager();

    // ---- IDOMFXObject ----
    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override;
    // "name" of a printers-folder device follows its queue; else the provider's.
    HRESULT GetAttribute(BSTR Attribute, ULONG Options, VARIANT* Value) override;
    // Saves first when modified.
    HRESULT RemoveAll() override;
    // A field of its own that changed is named to the device list too: the
    // list's record set shows the device as a row and re-reads only that cell.
    HRESULT ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG Action) override;

    // ---- IDeviceManager ----
    HRESULT get_Modified(VARIANT_BOOL* Modified) override;
    HRESULT put_Modified(VARIANT_BOOL Modified) override;
    HRESULT Update(BSTR DeviceElement) override;
    HRESULT Save() override;
    HRESULT Delete(VARIANT_BOOL Query) override;
    HRESULT IsAlias(BSTR Name, VARIANT_BOOL* Valid) override;
    HRESULT PrintQueueList(BSTR* PrintQueues) override;

    // ---- IProvideClassInfo2 ----
    HRESULT GetClassInfo(ITypeInfo** out) override;
    HRESULT GetGUID(DWORD kind, GUID* out) override;

    // Makes the device's XML and stores it as the device file; the XML in text.
    // Writes the device's data; text that equals *unchanged (what storage was
    // just read to hold) is not written again.
    HRESULT Save(qv::Bstr& text, const std::u16string* unchanged = nullptr);
    // The names of the local queues and connections appended to names.
    static DWORD EnumPrinterNames(std::vector<std::u16string>& names);
    // Reconciles the device id and the queue name (see the printers folder).
    HRESULT GetDeviceId(std::u16string& name, bool sync);
    // The SHA-1 text of the configuration archive's path, time and size; empty when unknown.
    std::u16string GetArchiveFingerprint();

    // ---- the plug-in registry ----
    HRESULT RetrievePluginData(const std::u16string& name, const std::u16string& archive, const std::u16string& item,
                               PluginList& list, std::u16string& data, bool infoOnly, bool isClass);
    void MergeModelClassData(qv::ComPtr<IXMLDOMDocument2>& document, PluginList& list, const std::u16string& name,
                             bool rootLevel, bool infoOnly, bool isClass);
    void MergeRegExpClassData(qv::ComPtr<IXMLDOMDocument2>& document, PluginList& list, const std::u16string& model,
                              bool infoOnly);
    void UpdatePluginRegistry(qv::ComPtr<IXMLDOMDocument2>& document, const PluginList& list);
    bool ValidatePluginList(const std::u16string& model, IXMLDOMNode* registry);

private:
    ~CDeviceManager() override;
    HRESULT Parse(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param);
    // The stored text it read (readable or not) goes to *stored.
    HRESULT GetInstanceData(qv::ComPtr<IXMLDOMNode>& element, AttributeMap& attributes, std::u16string model,
                            std::u16string* stored = nullptr);
    // Merges a plug-in's document into the device document: its classes first.
    void MergePluginDocument(qv::ComPtr<IXMLDOMDocument2>& document, PluginList& list, const std::u16string& data,
                             bool rootLevel, const char* method);
    void SetProperty(const std::u16string& name, const std::u16string& value) { fields_[name] = Field{nullptr, value}; }
    std::u16string Property(const char16_t* name) const {
        auto it = fields_.find(name);
        return it == fields_.end() || it->second.object ? std::u16string() : it->second.text;
    }
    std::u16string IdText() const { return id_.null() ? std::u16string() : id_.str(); }
    bool InPrintersFolder() const { return Property(u"printersfolder") == u"true"; }
    void SetField(const std::u16string& name, const std::u16string& value);
    HRESULT UpdateFrom(BSTR DeviceElement);
    // Moves the queue identity from the stored name to newName.
    void MoveIdentity(const std::u16string& newName);

    qv::ConnectionPoint<IDispatch> events_;
    bool modified_ = false;
};

}  // namespace ddm
