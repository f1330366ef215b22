// The cache's process-wide state, touched only under the cache lock.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include "com/object.h"
#include "xml/msxml.h"
#include "TicketInterfaces.h"

namespace tickets::cache {

// One loaded document of the active cache.
struct ActiveEntry {
    std::u16string id;
    std::u16string file;
    qv::ComPtr<IXMLDataUnion> ticket;
    int64_t mtime = 0;
    int64_t size = 0;
};

struct State {
    std::u16string folder;    // working folder, "/"-separated, ending in "/"
    std::u16string metaPath;  // folder + "XMLCacheMgrData.xml"
    qv::ComPtr<IXMLDOMDocument2> meta;
    ULONG cacheSize = 16;
    std::list<ActiveEntry> active;  // least recently used first
    // Entry elements by id ("group:member" for members), so a lookup does
    // not scan the metadata; checked against the element before use.
    std::unordered_map<std::u16string, qv::ComPtr<IXMLDOMNode>> index;
    // The metadata in memory differs from the file: only then is it saved.
    bool changed = false;
    int outstanding = 0;
    HANDLE region = nullptr;
    volatile uint32_t* view = nullptr;
    uint32_t last = 0;
};

// Lives for the whole process: cached objects of other modules must not be
// released after those modules have shut down.
State& Store();

// Notes a change of the metadata in memory, to be saved.
void MetadataChanged();

// Rebuilds the id index from the metadata document.
void RebuildIndex();
// The indexed element for an id when it is still in the metadata.
qv::ComPtr<IXMLDOMNode> Indexed(const std::u16string& id);

// The file's modification time and size (both 0 when it is missing).
void StatFile(const std::u16string& path, int64_t& mtime, int64_t& size);

// A file as one look at it found it.
struct FileStamp {
    std::u16string path;
    int64_t mtime = 0;
    int64_t size = 0;
};
// Whether path names a regular file; its stamp into *stamp when it does.
bool StampFile(const std::u16string& path, FileStamp* stamp);
bool FileExists(const std::u16string& path);
// True when path names a file inside the cache folder.
bool InsideCacheFolder(const std::u16string& path);
// Seconds of the C runtime clock in decimal.
std::u16string NowText();

}  // namespace tickets::cache
