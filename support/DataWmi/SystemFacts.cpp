/*
 * Turns an xPath such as "/WMI/Win32_Printer[@Default='true']" into a small XML document of facts
 * read from the running Linux system. ParseQuery splits the path into a class and an optional
 * property test, QueryDocument asks ReadClass for the instances and writes those that pass, and
 * ReadClass finds the reading function in the kProviders table. Nothing is cached between calls,
 * so a query reads its source afresh. A source that cannot be read mostly shows as empty text, a
 * zero or a missing instance, not as an error.
 */
#include "SystemFacts.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <ifaddrs.h>
#include <libudev.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "DataAdaptor.h"
#include "SupportHelpers.h"
#include "base/strconv.h"
#include "common/XMLWriter.h"

namespace qv::support::datawmi {

namespace {

std::u16string U(const std::string& s) { return qv::ToUtf16(s); }
// CUPS and udev answer a missing option or attribute with null; here it becomes empty text, so the
// callers need no test of their own.
std::u16string U(const char* s) { return s ? qv::ToUtf16(s) : std::u16string(); }
std::u16string Bool(bool b) { return b ? u"true" : u"false"; }

// One byte less than the buffer is offered, so the last zero stays and a cut-off name is still
// terminated.
std::string HostName() {
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// A meminfo line's value in kB ("MemTotal").
uint64_t MemInfo(const Sources& s, const std::string& key) {
    std::ifstream in(s.meminfo);
    std::string line;
    // The colon is part of the comparison, so a key matches a whole name and not the start of a
    // longer one. strtoull skips the padding and stops at the unit: "MemTotal:   16384 kB" gives
    // 16384. A key that is not found gives 0.
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

// The "=" is compared too and the match starts at the line's first character, so "ID" finds
// neither "ID_LIKE=" nor "VERSION_ID=".
std::string OsReleaseValue(const Sources& s, const std::string& key) {
    std::ifstream in(s.osRelease);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string v = line.substr(key.size() + 1);
        // One pair of equal quotes is taken off: VERSION_ID="12" gives 12. The size test keeps a
        // lone quote from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// Version is the kernel release from uname, while BuildNumber is the distribution's VERSION_ID.
// Both memory figures stay in kB, unlike the one in ComputerSystem.
std::vector<Instance> OperatingSystem(const Sources& s) {
    struct utsname u {};
    uname(&u);
    return {{{u"Caption", qv::support::OperatingSystemName(s.osRelease)},
             {u"Name", U(OsReleaseValue(s, "NAME"))},
             {u"Version", U(u.release)},
             {u"BuildNumber", U(OsReleaseValue(s, "VERSION_ID"))},
             {u"OSArchitecture", U(u.machine)},
             {u"CSName", U(HostName())},
             {u"Manufacturer", U(OsReleaseValue(s, "ID"))},
             {u"TotalVisibleMemorySize", U(std::to_string(MemInfo(s, "MemTotal")))},
             {u"FreePhysicalMemory", U(std::to_string(MemInfo(s, "MemAvailable")))},
             {u"Primary", u"true"}}};
}

// TotalPhysicalMemory is in bytes, hence the factor: 16384 kB is written as 16777216.
std::vector<Instance> ComputerSystem(const Sources& s) {
    struct utsname u {};
    uname(&u);
    return {{{u"Name", U(HostName())},
             {u"DNSHostName", U(HostName())},
             {u"TotalPhysicalMemory", U(std::to_string(MemInfo(s, "MemTotal") * 1024))},
             {u"NumberOfLogicalProcessors", U(std::to_string(sysconf(_SC_NPROCESSORS_ONLN)))},
             {u"SystemType", U(u.machine)}}};
}

std::u16string Option(const cups_dest_t& d, const char* name) {
    return U(cupsGetOption(name, d.num_options, d.options));
}

// Calls f for each print queue. Entries with an instance name are saved option sets of a queue
// that is listed anyway, so they are passed over. The list is freed after the loop, so f must copy
// what it wants to keep.
template <class F> void EachDest(F&& f) {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i)
        if (!dests[i].instance) f(dests[i]);
    cupsFreeDests(n, dests);
}

std::vector<Instance> Printers(const Sources&) {
    std::vector<Instance> out;
    EachDest([&](const cups_dest_t& d) {
        // Compared with "true" below, so a queue without this option counts as not shared.
        const std::u16string shared = Option(d, "printer-is-shared");
        out.push_back({{u"Name", U(d.name)},
                       {u"DriverName", Option(d, "printer-make-and-model")},
                       {u"PortName", Option(d, "device-uri")},
                       {u"Location", Option(d, "printer-location")},
                       {u"Comment", Option(d, "printer-info")},
                       {u"Default", Bool(d.is_default)},
                       {u"Shared", Bool(shared == u"true")},
                       {u"PrinterStatus", Option(d, "printer-state")}});
    });
    return out;
}

// The PPD's "*Key: "value"" lines that a driver's instance shows.
std::map<std::string, std::string> PpdValues(const char* printer) {
    std::map<std::string, std::string> out;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* file = cupsGetPPD2(CUPS_HTTP_DEFAULT, printer);
#pragma GCC diagnostic pop
    if (!file) return out;
    // CUPS hands back the name of a temporary file in a buffer of its own that a later call
    // reuses, so the name is copied at once.
    const std::string path = file;
    std::ifstream in(path);
    std::string line;
    // The line limit bounds the work on a very long PPD; keys found by then are still returned.
    for (int lines = 0; std::getline(in, line) && lines < 20000; ++lines) {
        for (const char* key : {"NickName", "Manufacturer", "FileVersion", "PCFileName"}) {
            const std::string head = std::string("*") + key + ":";
            // The first line with a key wins; later ones are ignored.
            if (line.compare(0, head.size(), head) != 0 || out.count(key)) continue;
            std::string v = line.substr(head.size());
            // Takes the text between the first and the last quote: *NickName: "Laser 5" gives
            // Laser 5. Without two quotes the rest of the line is kept as it is, leading space
            // included.
            const size_t a = v.find('"'), b = v.rfind('"');
            out[key] = a != std::string::npos && b > a ? v.substr(a + 1, b - a - 1) : v;
        }
    }
    // The temporary copy belongs to the caller of cupsGetPPD2, so it would stay on disk without
    // this.
    unlink(path.c_str());
    return out;
}

// Gives one instance per driver name, not per queue. Two queues with the same NickName yield one
// entry, with the details from the first queue's PPD.
std::vector<Instance> PrinterDrivers(const Sources&) {
    std::vector<Instance> out;
    std::set<std::u16string> seen;
    EachDest([&](const cups_dest_t& d) {
        auto ppd = PpdValues(d.name);
        // A queue without a PPD, or whose PPD has no NickName, is named by its make and model;
        // with neither it is left out.
        std::u16string name = ppd.count("NickName") ? U(ppd["NickName"]) : Option(d, "printer-make-and-model");
        if (name.empty() || !seen.insert(name).second) return;
        out.push_back({{u"Name", name},
                       {u"Manufacturer", U(ppd["Manufacturer"])},
                       {u"Version", U(ppd["FileVersion"])},
                       {u"InfName", U(ppd["PCFileName"])}});
    });
    return out;
}

// The smart pointers release the enumeration before the udev context it was made from, as they are
// destroyed in reverse order.
std::vector<Instance> UsbDevices(const Sources&) {
    std::vector<Instance> out;
    std::unique_ptr<udev, udev* (*)(udev*)> u(udev_new(), udev_unref);
    if (!u) return out;
    std::unique_ptr<udev_enumerate, udev_enumerate* (*)(udev_enumerate*)> e(udev_enumerate_new(u.get()),
                                                                             udev_enumerate_unref);
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    // The "usb" subsystem also lists the interfaces of a device; this match keeps the devices
    // themselves.
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(e.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        std::unique_ptr<udev_device, udev_device* (*)(udev_device*)> d(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)), udev_device_unref);
        // A device can be unplugged between the scan and this call, and is then skipped.
        if (!d) continue;
        auto attr = [&](const char* name) { return U(udev_device_get_sysattr_value(d.get(), name)); };
        // Vendor "1234", product "abcd" and serial "77" give USB\VID_1234&PID_abcd\77. A device
        // without a serial number ends in the backslash.
        const std::u16string id = u"USB\\VID_" + attr("idVendor") + u"&PID_" + attr("idProduct") + u"\\" + attr("serial");
        out.push_back({{u"DeviceID", id},
                       {u"PNPDeviceID", id},
                       {u"Name", attr("product")},
                       {u"Manufacturer", attr("manufacturer")},
                       {u"Service", U(udev_device_get_driver(d.get()))}});
    }
    return out;
}

struct Adapter {
    std::u16string mac;
    bool up = false, loopback = false, addressed = false;
};

// getifaddrs lists an interface once per address, so the entries are merged by name: the packet
// entry brings the MAC address, an IPv4 or IPv6 entry sets addressed.
std::map<std::string, Adapter> Adapters() {
    std::map<std::string, Adapter> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        Adapter& x = out[a->ifa_name];
        x.up = a->ifa_flags & IFF_UP;
        x.loopback = a->ifa_flags & IFF_LOOPBACK;
        // An interface may come without an address; its name and flags are kept all the same.
        if (!a->ifa_addr) continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            char buf[3 * 8] = {};
            std::string mac;
            // Stops at 8 bytes, the size of sll_addr, whatever length is reported. The bytes 00 1A
            // 2B become "00:1A:2B".
            for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
                snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", ll->sll_addr[i]);
                mac += buf;
            }
            x.mac = U(mac);
        } else if (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) {
            x.addressed = true;
        }
    }
    freeifaddrs(list);
    return out;
}

std::vector<Instance> NetworkAdapters(const Sources&) {
    std::vector<Instance> out;
    for (const auto& [name, a] : Adapters())
        out.push_back({{u"Name", U(name)},
                       {u"NetConnectionID", U(name)},
                       {u"MACAddress", a.mac},
                       {u"NetEnabled", Bool(a.up)},
                       {u"AdapterType", a.loopback ? u"Loopback" : u"Ethernet 802.3"}});
    return out;
}

// IPEnabled needs both an interface that is up and an IP address on it, where NetEnabled in
// NetworkAdapters asks for the first alone.
std::vector<Instance> NetworkConfigurations(const Sources&) {
    std::vector<Instance> out;
    for (const auto& [name, a] : Adapters())
        out.push_back({{u"Description", U(name)}, {u"MACAddress", a.mac}, {u"IPEnabled", Bool(a.up && a.addressed)}});
    return out;
}

struct Provider {
    const char16_t* cls;
    std::vector<Instance> (*read)(const Sources&);
};
// ReadClass and KnownClasses both walk this table, so a new class needs one row and its reading
// function.
const Provider kProviders[] = {
    {u"Win32_OperatingSystem", &OperatingSystem},
    {u"Win32_ComputerSystem", &ComputerSystem},
    {u"Win32_Printer", &Printers},
    {u"Win32_PrinterDriver", &PrinterDrivers},
    {u"Win32_PnPEntity", &UsbDevices},
    {u"Win32_NetworkAdapter", &NetworkAdapters},
    {u"Win32_NetworkAdapterConfiguration", &NetworkConfigurations},
};

bool SameNoCase(const std::u16string& a, const std::u16string& b) { return qv::EqualsNoCaseAscii(a, b); }
}  // namespace

// The class name must match exactly, case included; property names and values are compared without
// case in QueryDocument.
std::vector<Instance> ReadClass(const std::u16string& cls, const Sources& sources) {
    for (const Provider& p : kProviders)
        if (cls == p.cls) return p.read(sources);
    return {};
}

std::vector<std::u16string> KnownClasses() {
    std::vector<std::u16string> out;
    for (const Provider& p : kProviders) out.push_back(p.cls);
    return out;
}

HRESULT ParseQuery(std::u16string_view xPath, Query& query) {
    std::vector<qv::support::adaptor::PathStep> steps;
    if (!qv::support::adaptor::ParsePath(xPath, steps)) return ::adaptor::kOutsideGrammar;
    if (steps.empty()) return E_FAIL;
    constexpr std::u16string_view kHead = u"/WMI/";
    // Two steps are the root and the class, a third is the property to return. The head is tested
    // on the raw text, so the path has to start at the root.
    if (steps.size() < 2 || steps.size() > 3 || xPath.substr(0, kHead.size()) != kHead) return ::adaptor::kOutsideGrammar;
    std::u16string_view rest = xPath.substr(kHead.size());
    if (steps.size() == 3) {
        // Cuts the returned property off: "Win32_Printer[@Default='true']/@Name" leaves
        // "Win32_Printer[@Default='true']". An "/@" with nothing after it is refused.
        const size_t at = rest.find(u"/@");
        if (at == std::u16string_view::npos || at + 2 >= rest.size()) return ::adaptor::kOutsideGrammar;
        rest = rest.substr(0, at);
    }
    if (rest.empty() || rest.find_first_of(u"/*") != std::u16string_view::npos) return ::adaptor::kOutsideGrammar;
    if (steps[0].name != u"WMI" || steps[1].name.empty()) return ::adaptor::kOutsideGrammar;
    // Written after the last check, so a refused xPath leaves the caller's query as it was.
    query = Query{steps[1].name, {}, {}};
    // An empty property means no test, and QueryDocument then writes all instances of the class.
    if (steps[1].hasPredicate && !steps[1].attribute.empty() && !steps[1].value.empty())
        query.property = steps[1].attribute, query.value = steps[1].value;
    return S_OK;
}

std::string QueryDocument(const Query& query, const Sources& sources) {
    std::ostringstream text;
    {
        // The writer lives in its own block and is gone before the text is taken from the stream.
        XMLWriter w(text);
        w.StartElement(u"WMI");
        for (const Instance& i : ReadClass(query.cls, sources)) {
            if (!query.property.empty()) {
                bool pass = false;
                // With property "default" and value "TRUE", an instance whose Default is "true"
                // passes. An instance that lacks the property does not.
                for (const auto& [name, value] : i) pass = pass || (SameNoCase(name, query.property) && SameNoCase(value, query.value));
                if (!pass) continue;
            }
            w.StartElement(query.cls);
            for (const auto& [name, value] : i) w.WriteAttribute(name, value);
            w.EndElement();
        }
        w.EndDocument();
    }
    return text.str();
}

}  // namespace qv::support::datawmi
