// Which build of the foundation library a module carries. The logger's
// registry key, mutex prefix and level rule, and the default creation
// context, differ between the builds. A module picks its build with one
// line in one of its own source files:
//
//   QV_COMMON_BUILD(QV_BUILD_UI);        // or QV_BUILD_COLOUR
//
// A module without such a line gets the infrastructure build.
#pragma once

#define QV_BUILD_INFRA 0
#define QV_BUILD_COLOUR 1
#define QV_BUILD_UI 2

// The module's own definition replaces the library's default (the default
// lives alone in its archive member, so the linker does not pull it then).
extern "C" const int qvCommonBuild;
#define QV_COMMON_BUILD(kind) extern "C" const int qvCommonBuild = (kind)

namespace qv::common {
inline int Build() { return qvCommonBuild; }
}  // namespace qv::common
