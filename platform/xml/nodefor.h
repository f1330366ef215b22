// This platform's own, in-process only, beside IXMLNodeTree: answered by
// every node, it gives the DOM node of a libxml2 node of the same document,
// for a reader that found nodes in a read and then writes through the DOM.
#pragma once
#include "xml/msxml.h"

struct IXMLNodeFor : IUnknown {
    // Call it within a read of the document (or before the tree changes):
    // a node the DOM has freed since cannot be told apart. E_INVALIDARG for
    // a node of another document or one the DOM does not show.
    virtual HRESULT NodeFor(_xmlNode* node, IXMLDOMNode** out) = 0;
};

QV_DEFINE_IID(IXMLNodeFor, "41A79D8D-B1CE-4021-AC2C-13716B92B54E");
