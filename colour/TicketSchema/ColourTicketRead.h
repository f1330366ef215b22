// The generated readers' hook for elements the printer may name under any
// prefix (the roots the ticket asks for by local name, a medium's detail).
#pragma once

struct soap;

namespace qvcc {

// tag itself; when tag has no prefix and the next element's local name is
// tag, that element is taken as tag whatever its prefix and namespace (2.8
// matches an unprefixed tag only with an unprefixed element).
const char* ByLocalName(struct soap* soap, const char* tag);

}  // namespace qvcc
