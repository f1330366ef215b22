// The class factory entries of qvluObjects' classes.
#pragma once
#include "com/com.h"

namespace domfx {
HRESULT CreateObjectCollectionClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateModuleLoaderClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFileProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateObjectMapClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateGenericObjectClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateReferenceClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCharDataClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDocumentClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateZipProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSAMProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateScriptClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace domfx
