// The ticket: one XML document held as text, as a DOM or as a file id, and
// converted between those forms on demand. Not locked itself: the COM class
// (CXMLDataUnion) holds a lock per object around every call.
#pragma once
#include <string>
#include <string_view>
#include "com/object.h"
#include "xml/msxml.h"
#include "TicketInterfaces.h"
#include "common/Logging.h"

class XMLDataUnion {
public:
    XMLDataUnion();
    ~XMLDataUnion();
    XMLDataUnion(const XMLDataUnion&) = delete;
    XMLDataUnion& operator=(const XMLDataUnion&) = delete;

    // Properties.
    ULONG type() const { return type_; }
    HRESULT SetType(ULONG type);
    ULONG options() const { return options_; }
    void SetOptions(ULONG options) { options_ = options; }
    std::u16string Hash();
    // The text, valid until the ticket changes.
    const std::u16string& Xml();
    HRESULT SetXML(std::u16string_view text);
    std::u16string FileId() const { return fileId_; }
    HRESULT SetFileId(std::u16string_view fileId);
    // The DOM of the document; null when it could not be loaded.
    qv::ComPtr<IXMLDOMDocument2> Dom();
    void SetDom(IUnknown* dom);
    // The ticket's own cache manager, made at first use; null when the cache is off.
    qv::ComPtr<IXMLCacheMgr> CacheManager();

    // Operations shared with the loading and saving code.
    HRESULT SetNewXMLFormat(ULONG newType);
    HRESULT LoadXML(ULONG newType, bool direct);
    HRESULT SaveXML();
    void StripSchemaRefs();
    void InitializeDom();
    void Uninitialize(bool autoSave);

    // The folder that relative file ids resolve against (with its final separator).
    static std::u16string RelativeBase();
    // From now on serves a page script: its file id is read only inside the
    // product folders and written only inside the user's.
    void ConfineToProductFolders() { confined_ = true; }

private:
    HRESULT ReadFileText();
    HRESULT WriteFileText();
    // Whether the file id may be opened: always, unless the ticket serves a script.
    bool MayRead(bool cacheId) const;
    bool MayWrite(bool cacheId) const;
    void TrimLeadingBlanks();
    // Loads text_ (made ready for the parser) into dom_; false when it does not parse.
    bool ParseText();
    bool HasExternalReferences(std::u16string* found);

    ULONG type_ = XMLTYPE_UNINITIALIZED;
    ULONG options_ = 0;
    std::u16string text_;
    std::u16string fileId_;
    qv::ComPtr<IXMLDOMDocument2> dom_;
    qv::ComPtr<IXMLCacheMgr> cache_;
    bool cacheAllowed_ = true;
    bool confined_ = false;
    qv::ObjectLog log_{"RADIZ.TicketManager"};
};
