// The simulated printer's device document: XPath reads with the caller's
// prefix map, and the edits of SetData, AddData and RemoveData, each under
// one lock since every connection has a thread of its own.
#pragma once
#include "sim_server.h"
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _xmlDoc xmlDoc;

namespace qvjcsim {

using PrefixMap = std::vector<std::pair<std::string, std::string>>;

class DeviceDocument {
public:
    enum class Edit { Set, Add, Remove };
    // The answer of a read: ok false when the XPath cannot be evaluated.
    struct Read {
        bool ok = false;
        std::string text;
    };

    DeviceDocument();
    ~DeviceDocument();
    DeviceDocument(const DeviceDocument&) = delete;
    DeviceDocument& operator=(const DeviceDocument&) = delete;

    // Replaces the document by the file's (false when it does not parse).
    bool Load(const std::string& path);
    // The nodes the path selects, each written with the namespaces it uses;
    // a value that is not a node set as its text.
    Read Get(const std::string& xpath, const PrefixMap& prefixes);
    // Applies an edit document (Item elements with Path and Value children,
    // an optional Prefixes map); answers the results document, which lists
    // a FailedItem for each path that selects nothing and, with details, an
    // Item for each one applied.
    std::string Apply(Edit edit, const std::string& document, bool details);
    // The paths of the leaf elements, with the namespaces they use.
    std::string Settable();
    // Sets the text of every DeviceState element; how many there were.
    int SetState(const std::string& state);
    std::string Text();

private:
    std::mutex lock_;
    xmlDoc* doc_ = nullptr;
};

using simserver::EscapeXml;

}  // namespace qvjcsim
