// The name and UUID under which the utility registers with the support
// engine as a client application, and the ProgID of its callback object.
#pragma once

namespace qv::ui {

inline constexpr char16_t kSupportApplication[] = u"Tessaly";
inline constexpr char16_t kSupportApplicationUuid[] = u"{68E8B690-F0B9-46C8-A110-F9E08044AEED}";
inline constexpr char16_t kSupportClientProgId[] = u"ZEZOD.PUAutoSupClientApp";

}  // namespace qv::ui
