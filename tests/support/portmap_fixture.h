// What the port map tests share: a fresh profile with the record, archive,
// XML and port map modules registered, records made by ProgID, and short
// reads of what the map holds.
#pragma once
#include <sys/inotify.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "Content.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "comtest.h"
#include "content_text.h"
#include "qvtest.h"

namespace portmaptest {

using qv::Bstr;
using qv::test::Getter;
using qv::test::Put;
using qv::test::Putter;

inline qv::ComPtr<IContent> MakeRecord(const char16_t* progId) {
    qv::ComPtr<IContent> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
    return p;
}

inline std::u16string Get(IContent* c, Getter get) {
    Bstr b;
    (c->*get)(b.put());
    return b.str();
}

// A device record with a port id and, when given, a friendly name and model.
inline qv::ComPtr<IContent> Device(std::u16string_view portId, std::u16string_view name = {},
                                   std::u16string_view model = {}) {
    auto d = MakeRecord(u"RADIZ.DeviceContent.1");
    if (!portId.empty()) Put(d.get(), &IContent::put_PortID, portId);
    if (!name.empty()) Put(d.get(), &IContent::put_FriendlyName, name);
    if (!model.empty()) Put(d.get(), &IContent::put_Model, model);
    return d;
}

// Gives the record a service list holding one service (none when id is empty).
inline void WithService(IContent* device, std::u16string_view id = {}, std::u16string_view address = {}) {
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    if (!id.empty()) {
        auto s = MakeRecord(u"RADIZ.ServiceContent.1");
        Put(s.get(), &IContent::put_ServiceID, id);
        if (!address.empty()) Put(s.get(), &IContent::put_ServiceAddress, address);
        ASSERT_EQ(S_OK, list->Add(s.get()));
    }
    ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
}

inline qv::ComPtr<IPortMap> MakePortMap() {
    qv::ComPtr<IPortMap> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
    return p;
}

// The records a query returns, walked with First/Next.
inline std::vector<qv::ComPtr<IContent>> Walk(IIterator* list) {
    std::vector<qv::ComPtr<IContent>> out;
    if (!list) return out;
    qv::ComPtr<IContent> c;
    for (HRESULT hr = list->First(c.put()); hr == S_OK && c; hr = list->Next(c.put())) out.push_back(c);
    return out;
}

// The port ids of the devices that query selects (S_FALSE: none).
inline std::vector<std::u16string> Matching(IPortMap* map, IContent* query, HRESULT* result = nullptr) {
    qv::ComPtr<IIterator> list;
    HRESULT hr = map->GetMatchingDevices(query, list.put());
    if (result) *result = hr;
    std::vector<std::u16string> ids;
    for (auto& c : Walk(list.get())) ids.push_back(Get(c.get(), &IContent::get_PortID));
    return ids;
}

// Every stored port id, in stored order.
inline std::vector<std::u16string> AllPortIds(IPortMap* map) {
    auto all = MakeRecord(u"RADIZ.DeviceContent.1");
    return Matching(map, all.get());
}

// The error object's text after a failed call.
inline std::string ErrorText() {
    qv::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    Bstr why;
    info->GetDescription(why.put());
    return why.utf8();
}

class PortMapTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Children start in this test's root: an earlier test's is gone by now.
        ASSERT_EQ(0, chdir(root().c_str()));
    }
    // The archive file of this profile.
    static std::string ArchiveFile() { return qv::fs::NativePath(qv::ToUtf8(GetAppDataProductFolder().str()) + "PortInfoArchive"); }
};

// Counts the files of the map written (closed after writing, or moved into
// place) in the product folder since it was made, so that a test can tell
// how many times the map was written.
class MapWrites {
public:
    MapWrites() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        std::string folder = qv::fs::NativePath(qv::ToUtf8(GetAppDataProductFolder().str()));
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~MapWrites() {
        if (fd_ >= 0) close(fd_);
    }
    MapWrites(const MapWrites&) = delete;
    MapWrites& operator=(const MapWrites&) = delete;
    bool ok() const { return fd_ >= 0; }
    // The files written since the last call.
    int Take() {
        int n = 0;
        alignas(inotify_event) char buf[8192];
        for (ssize_t got; (got = read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string(e->name).rfind("PortInfoArchive", 0) == 0) ++n;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    }

private:
    int fd_;
};

}  // namespace portmaptest
