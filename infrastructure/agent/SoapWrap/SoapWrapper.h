// The wrapper's work without COM: the request headers, the response
// headers of the last answer, and one request turned into the answer's
// payload as a DOM. Failures throw CPException.
#pragma once
#include <array>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include "SoapWrapperService.h"
#include "common/XMLDomHelpers.h"

namespace soapwrap {

// Header texts by id, sent in a fixed order: 17 buckets by a hash of the
// id, ascending, and within a bucket the latest added first.
class RequestHeaders {
public:
    static constexpr size_t kBuckets = 17;
    static size_t Bucket(std::u16string_view id);
    // Replaces the text of an id already there.
    void Set(std::u16string_view id, std::u16string_view text);
    // An empty id removes every header.
    void Remove(std::u16string_view id);
    std::u16string Joined() const;
    bool empty() const;

private:
    std::array<std::list<std::pair<std::u16string, std::u16string>>, kBuckets> buckets_;
};

class SoapWrapper {
public:
    explicit SoapWrapper(std::string replyFolder) : service_(std::move(replyFolder)) {}
    SoapWrapperService& Service() { return service_; }
    RequestHeaders& Headers() { return headers_; }
    // The SOAP header elements of the last answer; none when it had none or the last call failed.
    const std::optional<std::u16string>& ResponseHeaders() const { return responseHeaders_; }

    // The answer's payload as the document element of a fresh DOM. A SOAP
    // version mismatch fails with CO_E_NOT_SUPPORTED, any other failure with E_FAIL.
    CPXMLDocumentPtr RequestToDom(std::u16string_view action, std::u16string_view request);

private:
    SoapWrapperService service_;
    RequestHeaders headers_;
    std::optional<std::u16string> responseHeaders_;
};

}  // namespace soapwrap
