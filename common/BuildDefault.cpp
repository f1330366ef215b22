// The default build of a module that names none (alone in its archive
// member, so that a module's own QV_COMMON_BUILD replaces it).
#include "common/CommonBuild.h"
QV_COMMON_BUILD(QV_BUILD_INFRA);
