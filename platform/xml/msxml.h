// The XML services' interfaces, class ids, node types and error codes, as
// declared in XmlInterfaces.idl (the generated header comes with the
// qvidl_XmlInterfaces library). The classes live in qvxml.so and are
// created by ProgID ("Msxml2.DOMDocument.4.0", ...).
#pragma once
#include <cstdint>
#include "XmlInterfaces.h"

struct _xmlNode;

// This platform's own, in-process only, answered by every node: its libxml2
// node for a reader in the same process, which then parses nothing again.
// The read runs under the document's lock and must not change the tree.
struct IXMLNodeTree : IUnknown {
    // Calls read with the node; returns what read returns.
    virtual HRESULT ReadTree(HRESULT (*read)(_xmlNode* node, void* context), void* context) = 0;
};

QV_DEFINE_IID(IXMLNodeTree, "478AF47C-1945-4DDC-A900-A794864D9BA2");

// This platform's own, in-process only, answered by every node: a count
// that every change of its document's tree moves on, for a reader that
// keeps what it made of the tree while nothing changed.
struct IXMLChangeCount : IUnknown {
    virtual uint64_t ChangeCount() = 0;
};

QV_DEFINE_IID(IXMLChangeCount, "9B0E6C2A-5F13-4D8E-B7A4-3C61E2D05F97");
