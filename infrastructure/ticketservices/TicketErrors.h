// Result codes of the XML ticket services and their message texts.
#pragma once
#include "com/com.h"

#define XMLTICKET_E_NOPARSER         ((HRESULT)0xC4010000)
#define XMLTICKET_E_INVALIDXML       ((HRESULT)0xC4010001)
#define XMLTICKET_E_INVALIDFILEID    ((HRESULT)0xC4010002)
#define XMLTICKET_E_INVALIDXPATH     ((HRESULT)0xC4010003)
#define XMLTICKET_E_NONODE           ((HRESULT)0xC4010004)
#define XMLTICKET_E_INVALIDTYPE      ((HRESULT)0xC4010100)
#define XMLTICKET_E_READONLY         ((HRESULT)0xC4010101)
#define XMLTICKET_E_EXTERNALREFS     ((HRESULT)0xC4010102)
#define XMLTICKET_E_NOTLOADED        ((HRESULT)0xC4010400)
#define XMLTICKET_E_INVALIDSPEC      ((HRESULT)0xC4010401)
#define XMLTICKET_E_NODATAUNION      ((HRESULT)0xC4010402)
#define XMLTICKET_E_BADNODETYPE      ((HRESULT)0xC4010403)
#define XMLTICKET_E_BADTRANSFORM     ((HRESULT)0xC4010404)
#define XMLTICKET_E_TRANSFORMFAILED  ((HRESULT)0xC4010405)

namespace tickets {
// The message-table text of one of the codes above (ending in CR LF), or null.
const char* ErrorText(HRESULT hr);
}
