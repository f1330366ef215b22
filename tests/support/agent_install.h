// A private installation for the ticket agent's tests: QV_INSTALL_DIR set
// to a folder below the test's root, the fixture transports copied into its
// lib folder, its "Transports.xml", the fixture transports' answer table and
// the record of every call they (and the fixture descriptor) received.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "Content.h"
#include "PortMap.h"
#include "com/owners.h"
#include "qvtest.h"
#include "transport_record.h"

namespace qv::test {

// One recorded call: the library's name ("A", "B", "descriptor"), the
// operation and its arguments.
typedef std::vector<std::string> Call;

class AgentInstall {
public:
    explicit AgentInstall(const std::string& root) : root_(root), folder_(root + "/install") {
        std::filesystem::create_directories(folder_ + "/lib");
        for (const char* name : {"QvTransportFixtureA.so", "QvTransportFixtureB.so"})
            std::filesystem::copy_file(LibDir() + "/" + name, folder_ + "/lib/" + name);
        setenv("QV_INSTALL_DIR", folder_.c_str(), 1);
    }
    ~AgentInstall() { unsetenv("QV_INSTALL_DIR"); }
    AgentInstall(const AgentInstall&) = delete;
    AgentInstall& operator=(const AgentInstall&) = delete;

    const std::string& folder() const { return folder_; }

    // "Transports.xml" with the network mapping and (type, library name) entries.
    void Transports(const std::string& networkMapping, const std::vector<std::pair<std::string, std::string>>& dlls,
                    bool withPath = true) {
        std::string xml = "<transports><networkmapping>" + networkMapping + "</networkmapping>";
        if (withPath) xml += "<path>ignored\\</path>";
        xml += "<transportdlls><jobcontrol>";
        for (auto& [type, name] : dlls) xml += "<dll><type>" + type + "</type><name>" + name + "</name></dll>";
        xml += "</jobcontrol></transportdlls></transports>";
        WriteFile(folder_ + "/Transports.xml", xml);
    }

    // What the fixture transports answer for an operation ("A.op" for one of them).
    void Answer(const std::string& op, const std::string& answer) {
        answers_[op] = answer;
        std::string table;
        for (auto& [k, v] : answers_) table += k + "\t" + transportfixture::Escape(v) + "\n";
        WriteFile(root_ + "/transport-answers.txt", table);
    }

    // The calls recorded since the last Forget, in order.
    std::vector<Call> Calls() const {
        std::vector<Call> out;
        std::string all = ReadFile(root_ + "/transport-calls.txt");
        size_t at = 0;
        for (size_t line = 0; line < forgotten_ && at != std::string::npos; ++line) {
            at = all.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        while (at != std::string::npos && at < all.size()) {
            size_t end = all.find('\n', at);
            out.push_back(transportfixture::Fields(all.substr(at, end - at)));
            at = end == std::string::npos ? end : end + 1;
        }
        return out;
    }

    // Calls() from now on starts after what is recorded so far.
    void Forget() { forgotten_ += Calls().size(); }

    // Puts a device with services (id, address, transport) into the port map.
    static void AddDevice(const std::u16string& portId, const std::vector<std::vector<std::u16string>>& services) {
        qv::ComPtr<IContent> device;
        ASSERT_EQ(S_OK, device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER));
        device->put_PortID(qv::Bstr(portId));
        qv::ComPtr<IIterator> list;
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        for (auto& s : services) {
            qv::ComPtr<IContent> service;
            ASSERT_EQ(S_OK, service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER));
            service->put_ServiceID(qv::Bstr(s.at(0)));
            service->put_ServiceAddress(qv::Bstr(s.at(1)));
            if (!s.at(2).empty()) service->put_Transport(qv::Bstr(s.at(2)));
            ASSERT_EQ(S_OK, list->Add(service.get()));
        }
        ASSERT_EQ(S_OK, device->put_ServiceList(list.get()));
        qv::ComPtr<IPortMap> map;
        ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, map->Add(device.get()));
    }

private:
    std::string root_, folder_;
    std::map<std::string, std::string> answers_;
    size_t forgotten_ = 0;
};

}  // namespace qv::test
