// The class factory entries of qvluObjects' classes.
#pragma once
#include "com/com.h"

namespace domfx {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateObjectCollectionClass, CreateModuleLoaderClass, CreateFileProtocolHandlerClass,
    CreateObjectMapClass, CreateGenericObjectClass, CreateReferenceClass, CreateCharDataClass, CreateDocumentClass,
    CreateZipProtocolHandlerClass, CreateSAMProtocolHandlerClass, CreateScriptClass;
}  // namespace domfx
