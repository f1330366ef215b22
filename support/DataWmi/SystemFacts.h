// The workstation's facts by class, as the system-facts adapter answers
// them: a table of providers of our own, each reading one Linux source
// (os-release and uname, CUPS and its PPDs, the host name and meminfo,
// udev, getifaddrs) into instances with one text per property. A class
// the table lacks has no instances.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "AdaptorPath.h"
#include "com/com.h"

namespace qv::support::datawmi {

using Instance = std::vector<std::pair<std::u16string, std::u16string>>;

struct Sources {
    std::string osRelease = "/etc/os-release";
    std::string meminfo = "/proc/meminfo";
};

// The instances of the class (the names the rules use, "Win32_Printer"...).
std::vector<Instance> ReadClass(const std::u16string& cls, const Sources& sources = {});
// The classes the table knows.
std::vector<std::u16string> KnownClasses();

// A query as an xPath names it: the class and an optional property test.
struct Query {
    std::u16string cls, property, value;
};
// The xPath "/WMI/Class[@P='v']" with an optional "/@Property" read as a
// query: S_OK, kOutsideGrammar for any other shape, E_FAIL for no step.
HRESULT ParseQuery(std::u16string_view xPath, Query& query);

// The view for the query: <WMI> holding one element per instance that
// passes the test (its property equal to the value, case ignored as the
// query language does), named after the class, one attribute per property.
std::string QueryDocument(const Query& query, const Sources& sources = {});

}  // namespace qv::support::datawmi
