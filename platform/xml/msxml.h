// The XML services' interfaces, class ids, node types and error codes, as
// declared in XmlInterfaces.idl (the generated header comes with the
// qvidl_XmlInterfaces library). The classes live in qvxml.so and are
// created by ProgID ("Msxml2.DOMDocument.4.0", ...).
#pragma once
#include "XmlInterfaces.h"
