// Where the XML-file adapter may read a document from: a file URL below
// one of the allowed roots (links resolved first, so none leads out) or an
// https URL, each within the size limit. http, ftp and other schemes are
// refused; a document is read again once its file changed, or an https
// one after a minute.
#pragma once
#include <chrono>
#include <string>

#include "AdaptorLimits.h"
#include "com/com.h"

namespace qv::support::dataxml {

using qv::support::adaptor::Limits;

class XmlSource {
public:
    // False for a text that is no accepted URL or is too long for one.
    static bool Acceptable(std::u16string_view url);
    explicit XmlSource(std::u16string url) : url_(std::move(url)) {}
    // The document's text: S_OK, or kSourceUnread (missing, outside the
    // roots, too large, not fetched).
    HRESULT Fetch(const Limits& limits, std::string& text);
    // Whether the document read last has changed since.
    bool Stale() const;
    // The file of a file URL ("file:///C:/x" is "/x"); empty for another URL.
    static std::string FileOf(std::u16string_view url);

private:
    std::u16string url_;
    std::string file_;
    std::string stamp_;
    std::chrono::steady_clock::time_point fetched_{};
};

// The prefixes the document's elements use, as selection namespaces
// ("xmlns:p="uri" ..."), each prefix once with the first URI met.
std::u16string DocumentPrefixes(const std::string& text);

}  // namespace qv::support::dataxml
