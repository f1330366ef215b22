// The Active Scripting interfaces, their constants and the engine class
// "JScript" (CLSID_JScript), declared in ActiveScript.idl; the generated
// header comes with the qvidl_ActiveScript library. The engine lives in
// qvjscript.so and is created by ProgID; see docs/script-engine.md.
#pragma once
#include "ActiveScript.h"
