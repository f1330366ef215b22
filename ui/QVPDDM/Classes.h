// The class factory entries of qvluDevData's classes.
#pragma once
#include "com/com.h"

namespace ddm {
}  // namespace ddm
