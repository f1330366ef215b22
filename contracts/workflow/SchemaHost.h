// The system's schema host: the start of every namespace the workflow
// descriptions, their dictionaries and the job handlers' tickets use.
#pragma once

namespace WFDescription {
inline constexpr char16_t kSchemaHost[] = u"http://schemas.corvanne.com";
}  // namespace WFDescription
