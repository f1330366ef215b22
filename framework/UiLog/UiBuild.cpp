// The user-interface build of the foundation, alone in its archive member:
// a test that names its own build keeps it.
#include "common/CommonBuild.h"
QV_COMMON_BUILD(QV_BUILD_UI);
