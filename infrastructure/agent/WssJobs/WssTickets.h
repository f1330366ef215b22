// The texts the WSS transport sends and splits: the service URI, the
// session request and session-info tickets, the job query and cancel
// documents and the service's delimited lists. Every caller-supplied or
// service-supplied text placed in markup is escaped.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wssjobs {

// The workflow namespace of the job documents.
std::u16string WorkflowNamespace();

// "id/address...": empty pieces vanish, the first piece is the ID and the
// rest, joined by "/", the address; false when fewer than two pieces.
bool SplitServiceURI(std::string_view uri, std::string& serviceID, std::string& serviceAddress);

std::u16string RequestTicket(std::u16string_view userName, std::u16string_view password);
std::u16string SessionInfoTicket(std::u16string_view sessionID);
std::u16string QueryJobStatusDocument(std::u16string_view jobURI);
std::u16string CancelJobDocument(std::u16string_view jobURI, std::u16string_view message);

// The session ID of a session ticket written in plain markup: elements
// without attributes, text without references, one SessionID element whose
// text is letters, digits, "-", "{" and "}". Nothing for any other ticket,
// which then needs a full parse; the ID is what that parse gives.
std::optional<std::u16string> PlainSessionID(std::u16string_view ticket);

// A service's answer as the transport hands it on: UTF-8, a lone surrogate
// as U+FFFD, the same bytes the encoder stream gives.
std::string AnswerUtf8(std::u16string_view text);

// The non-empty pieces of text between any of the delimiter's characters.
std::vector<std::string> SplitList(std::string_view text, std::string_view delimiter);

}  // namespace wssjobs
