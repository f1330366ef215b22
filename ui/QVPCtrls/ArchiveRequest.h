// One request of the archive protocol handler, answered whole inside Start:
// the URL resolved to an item of a folder tree, a zip archive or a secured
// archive (in the user's language where a copy exists), documents run
// through the entity macros and the dispatcher directive, and the bytes
// handed out by Read, from the open file or from memory. One object serves
// one request at a time on its caller's thread; several in turn.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "ArchiveUrl.h"
#include "IArchives.h"
#include "InternetProtocol.h"
#include "QVPCtrls.h"
#include "TicketInterfaces.h"

namespace browser {

// What a refused path answers (it climbs out of its store, or names it by
// an escaped separator), and a lock not obtained in time.
inline constexpr HRESULT kPathRefused = E_ACCESSDENIED;
inline constexpr HRESULT kLockTimedOut = kArchiveLockTimedOut;
// A read of the open item that failed.
inline constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8003001E);
// How deep directive sequences may load further sequences.
inline constexpr int kMaxSequenceDepth = 8;

class ArchiveRequest {
public:
    explicit ArchiveRequest(int depth = 0);
    ~ArchiveRequest();
    ArchiveRequest(const ArchiveRequest&) = delete;
    ArchiveRequest& operator=(const ArchiveRequest&) = delete;

    // The whole request; options are the bind flags or GetItem's Options.
    HRESULT Start(std::u16string_view url, IInternetProtocolSink* sink, ULONG options);
    // The next bytes: S_OK, S_FALSE at the end, a failure when the read fails.
    HRESULT Read(void* pv, ULONG cb, ULONG* read);
    // Start without a sink, then everything Read gives.
    HRESULT GetItem(std::u16string_view url, ULONG options, BSTR* data);
    // Abort and Terminate: the archives are opened again by the next request.
    void ReleaseArchives();
    // Removes the temporary file of the current request, if any.
    void UnlockRequest();

    // The resolved parts, as the content processing sees them.
    const std::u16string& urlBase() const { return urlBase_; }
    const std::u16string& resource() const { return resource_; }
    const std::u16string& paramString() const { return paramString_; }
    const std::u16string& contextPath() const { return contextPath_; }
    bool heldInMemory() const { return fd_ < 0; }
    // The archive lock's wait (5000 ms unless a test shortens it).
    void SetLockWait(unsigned ms) { lockWaitMs_ = ms; }

    // The languages: the request's "Lang", else the user's registry value,
    // else the default; each a plain language name or not taken.
    std::u16string ResolveUserLanguage();
    std::u16string ResolveDefaultLanguage();
    // The folder of the handler's module, without a final separator.
    static std::u16string RootDir();
    // The archive lock's name for an archive served through a kind's scheme.
    static std::u16string ArchiveLockName(std::u16string_view archive, StoreKind kind);

private:
    void Reset();
    HRESULT Resolve(bool& processable);
    HRESULT LoadFolderFile();
    HRESULT LoadZipFile(const std::u16string& archive, const std::u16string& item);
    HRESULT LoadSAMFile(const std::u16string& archive, const std::u16string& item);
    std::u16string Candidates(const std::u16string& item, bool folder, int index);
    bool OpenFile(const std::u16string& path);
    void CloseFile();
    void Report(IInternetProtocolSink* sink, const std::u16string& mime);
    uint64_t Size() const;
    // Reads to the end, appending; S_OK when the whole item came.
    HRESULT ReadRest(std::string& bytes);

    // Content processing.
    HRESULT LoadServicesScript(std::u16string_view path);
    HRESULT ProcessContent();
    void ResolveMacros();
    HRESULT ProcessTicketDirective(const std::string& head);
    HRESULT LoadDirectiveSequence(const std::u16string& instruction, IXMLDataUnion** sequenceTicket, const std::u16string& context);
    std::u16string WithHandle(std::u16string_view text) const;

    int depth_;
    unsigned lockWaitMs_ = 5000;
    std::u16string requestUrl_;   // decoded, as Start received it
    std::u16string urlBase_, resource_, paramString_, securityToken_, contextPath_, defaultLang_;
    std::u16string tempFile_;
    StoreKind kind_ = StoreKind::Folder;
    ULONG options_ = 0;
    std::string content_;         // the item in memory
    std::u16string filePath_;     // the open item's path
    int fd_ = -1;
    uint64_t readOffset_ = 0;
    bool wide_ = false;           // the held content is UTF-16 after a dispatch
    qv::ComPtr<ISecuredArchive> secured_;
    std::u16string securedArchive_, securedToken_;  // what secured_ was given
};

}  // namespace browser
