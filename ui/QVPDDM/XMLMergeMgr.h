// The XML merge of a device's instance data: documents with entities made
// plain, children put in a canonical order, and one element laid over
// another. A failing DOM call throws CPComError (NormalizeDocument logs it
// and returns); the tree keeps the changes already made.
#pragma once
#include <string>
#include <string_view>
#include "xml/msxml.h"

namespace ddm {

class XMLMergeMgr {
public:
    // Rewrites a document whose DOCTYPE declares entities into one with the
    // entities resolved (its document element is replaced).
    static void NormalizeDocument(IXMLDOMDocument* document);
    // Orders node's element children by name, then by key (sequence or id;
    // keyed before unkeyed, equal and missing keys keep their order); drops
    // comments and puts each entity reference's whole expansion in its place.
    static void SortChildren(IXMLDOMNode* node, bool bySequence, bool recurse);
    // Lays secondary over primary: primary keeps what it has and gains what
    // only secondary has, recursively; matched nodes move out of secondary.
    static void Merge(IXMLDOMNode* primary, IXMLDOMNode* secondary);
    // The first attribute whose name equals name ignoring case; empty when none.
    static std::u16string GetAttributeNoCase(IXMLDOMNode* node, std::u16string_view name);
};

}  // namespace ddm
