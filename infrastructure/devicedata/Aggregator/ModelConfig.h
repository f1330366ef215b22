// The aggregator's table of data models ("modelconfig.ini" beside its
// module) and the state of one request over them.
#pragma once
#include <map>
#include <optional>
#include <string>
#include "com/com.h"

namespace aggregator {

using Text = std::optional<std::u16string>;

struct ModelEntry {
    std::u16string name;
    std::u16string progId;  // empty for a name the file does not list
    Text document;          // this request's answer, merged over its paths
    Text errors;            // this request's error document
    bool answered = false;
};

class ModelConfig {
public:
    // Reads "Model1", "Model2", ... of the file until a section has no
    // "Name"; an empty path reads nothing.
    explicit ModelConfig(const std::string& iniPath);

    bool Valid() const { return valid_; }
    // Starts a request: every file model with no answer, and no others.
    void Reset();
    // The request's entry for a name, made (without a server) for a name
    // the file does not list; such entries last for the request only.
    ModelEntry& Lookup(const std::u16string& name);
    // The request's entries in name order.
    std::map<std::u16string, ModelEntry>& Entries() { return request_; }
    // Marks the entry answered, counting it once per request.
    void Answered(ModelEntry& entry);
    // Joins the answered models' documents and errors (see Result*).
    void MergeTicketsAndErrorInfo();

    HRESULT requestResult = S_OK;
    Text resultDocument;
    Text resultErrors;

private:
    bool valid_ = false;
    std::map<std::u16string, ModelEntry> models_;
    std::map<std::u16string, ModelEntry> request_;
    int answeredCount_ = 0;
};

// The merge of secondary into primary through "RADIZ.xmlmerge"; the primary
// when the merge is missing or gives nothing.
Text MergeTickets(const Text& primary, const Text& secondary);

// "<ErrorInfo><Report[ ID="name"]>text</Report></ErrorInfo>": a text that is
// an XML document nests as its element, any other text is escaped.
std::u16string ErrorReport(const std::u16string* modelName, std::u16string_view text);

// The model named by one item of a path list: the first step's local name
// (up to a "[" only when a further step follows); empty for every model.
std::string ModelNameOf(std::string_view item);

// The "modelconfig.ini" beside the module registered for "RADIZ.Aggregator.1";
// empty when the registration cannot be read.
std::string ConfigFileOfRegisteredModule();

}  // namespace aggregator
