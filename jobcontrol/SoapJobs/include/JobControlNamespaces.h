// The namespace table of the job-control schema's contexts.
#pragma once

struct Namespace;
struct soap;

namespace qvjc {

// The prefixes of the schema's tags in their fixed order, closed by an empty
// entry; the hosts are build settings.
extern const struct Namespace kJobControlNamespaces[];

// Gives a context the table above; returns the context's error code.
int UseJobControlNamespaces(struct soap* soap);

}  // namespace qvjc
