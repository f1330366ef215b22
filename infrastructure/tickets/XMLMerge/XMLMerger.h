// The XML merge: merges a secondary XML document into a primary one and
// gives back the merged document's text. Elements are matched by their
// place below the matched parent and by their "idRef", "id" or other
// attributes; what the primary lacks is added, what it has keeps its place.
// Each call stands alone: the documents live for that call only, so one
// object may serve several threads at once.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include "MergeDom.h"
#include "PrimaryIndex.h"

namespace xmlmerge {

class XMLMerger {
public:
    // Null tickets are nullopt. A null ticket gives the other one unchanged;
    // a secondary that is not XML becomes the text of the primary's document
    // element; a secondary with another document element is added as the
    // last child of the primary's. Raises a CPException when both are null,
    // when the primary is not well-formed XML, when a secondary that is not
    // XML holds a character that XML text cannot hold, or when a DOM step
    // fails.
    std::u16string MergeTickets(std::optional<std::u16string_view> primaryTicket,
                                std::optional<std::u16string_view> secondaryTicket);

private:
    // Merges the children of secondary into the primary element that it
    // matched (target), recursively.
    void MergeChildren(PrimaryIndex& index, PrimaryIndex::Element* target, IXMLDOMNode* secondary);
    // Sets on target each attribute of the secondary element that target did
    // not carry with that value when it was loaded.
    void MergeAttributes(PrimaryIndex::Element* target, const ElementKey& secondary);
};

}  // namespace xmlmerge
