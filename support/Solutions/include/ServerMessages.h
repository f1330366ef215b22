// The support server's messages: YoxlineSupportMessage requests written
// with the XML writer, and replies read once into a tree whose header,
// type and required nodes are checked before anything is taken from them.
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include "IMetricsManager.h"
#include "SolutionRef.h"
#include "com/object.h"

struct _xmlDoc;
struct _xmlNode;

namespace solutions {

// What goes into every request's Security element.
struct Credentials {
    std::u16string user = u"yox_client", password;
};

class Request {
public:
    virtual ~Request() = default;
    // The whole document (UTF-8); empty when a part could not be written.
    std::string Serialize(const Credentials& credentials) const;
    virtual std::u16string_view Type() const = 0;

protected:
    class Writer;
    virtual bool WriteSettings(Writer&) const { return true; }
    virtual bool WriteParameters(Writer&) const = 0;
    // The events reported with the request (catalogues only).
    virtual IEvents* Events() const { return nullptr; }
};

class CatalogueRequest : public Request {
public:
    // model: "NONE" when there is none; events may be null.
    CatalogueRequest(std::u16string os, std::u16string language, std::u16string model, std::u16string application,
                     std::u16string fromDate, IEvents* events)
        : os_(std::move(os)), language_(std::move(language)), model_(std::move(model)),
          application_(std::move(application)), fromDate_(std::move(fromDate)), events_(events) {}
    std::u16string_view Type() const override { return u"catalogue"; }

private:
    bool WriteSettings(Writer&) const override;
    bool WriteParameters(Writer&) const override;
    IEvents* Events() const override { return events_.get(); }
    std::u16string os_, language_, model_, application_, fromDate_;
    qv::ComPtr<IEvents> events_;
};

class SolutionRequest : public Request {
public:
    explicit SolutionRequest(std::u16string id) : id_(std::move(id)) {}
    std::u16string_view Type() const override { return u"solution"; }

private:
    bool WriteParameters(Writer&) const override;
    std::u16string id_;
};

// A reply as received, parsed once. Its message and response types are
// empty when the text is not a YoxlineSupportMessage this side reads.
class ReplyDocument {
public:
    explicit ReplyDocument(std::string_view bytes);
    ~ReplyDocument();
    ReplyDocument(const ReplyDocument&) = delete;
    ReplyDocument& operator=(const ReplyDocument&) = delete;

    bool loaded() const { return doc_ != nullptr; }
    // "reply" or "error", exactly as sent; empty otherwise.
    const std::u16string& messageType() const { return messageType_; }
    const std::u16string& responseType() const { return responseType_; }
    // The service descriptor names this protocol's service and versions.
    bool ValidHeader() const;
    // The text of the first element at a path below the root ("A/B/C"),
    // with its descendants' text; nothing when there is none.
    std::optional<std::u16string> Text(std::string_view path) const;
    // The same as UTF-8.
    std::optional<std::string> Utf8(std::string_view path) const;
    _xmlNode* Find(std::string_view path) const;

private:
    _xmlDoc* doc_ = nullptr;
    std::u16string messageType_, responseType_;
};

struct ErrorReply {
    std::u16string code, message;
    bool Parse(const ReplyDocument& doc);
};

// What every reply carries besides its data.
struct ReplyCommon {
    bool eventLogProcessed = false;
    std::optional<std::u16string> fromDate;
    bool Parse(const ReplyDocument& doc, std::u16string_view responseType);
};

struct CatalogueReply : ReplyCommon {
    static constexpr std::u16string_view kType = u"catalogue";
    SolutionSet released, updated, obsolete;
    bool Parse(const ReplyDocument& doc);
};

struct SolutionReply : ReplyCommon {
    static constexpr std::u16string_view kType = u"solution";
    std::string text;      // the solution document, UTF-8
    std::string checksum;  // as received
    // Fails also when the checksum is not the MD5 of the text in upper-case hex.
    bool Parse(const ReplyDocument& doc);
};

// The checksum a solution travels with: 32 upper-case hex digits.
std::string SolutionChecksum(std::string_view text);

}  // namespace solutions
