// What a component's COM side uses, in one include: the class table and
// entry points (com/module.h), the method boundary and its failures
// (ComGuard.h, Logging.h), text arguments and results (ComText.h) and
// creation by ProgID (CPComPtr.h).
#pragma once
#include "com/module.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
