// A JS fake of the provider shape pages reach through an element's
// msDataSourceObject(qualifier), with calls that change it the way a data
// source does and tell its listeners, and the binding script injected as the
// web extension does. Shared by the tests and the benchmark.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "webbind/webbind.h"

namespace qv::test {

// The binding script in every page view loads from now on, at document start.
inline void InjectBindingScript(WebKitWebView* view) {
    std::string script(qv::webbind::Script());
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), s);
    webkit_user_script_unref(s);
}

inline constexpr const char kFakeProvider[] = R"js(
function Fake(cols, rows) { this.cols = cols; this.rows = rows; this.listeners = []; }
Fake.prototype = {
  getRowCount() { return this.rows.length; },
  getColumnCount() { return this.cols.length; },
  getRWStatus() { return 1; },
  getVariant(r, c, f) {
    if (r === 0) return this.cols[c - 1];
    const row = this.rows[r - 1];
    return row ? row[c - 1] : '';
  },
  setVariant() { throw new Error('read only'); },
  getLocale() { return 'US'; },
  deleteRows() { return 0; },
  insertRows() { return 0; },
  find() { return -1; },
  // As the system's sources do: the listener hears of a complete transfer first.
  addOLEDBSimpleProviderListener(l) { l.transferComplete(0); this.listeners.push(l); },
  removeOLEDBSimpleProviderListener(l) { this.listeners = this.listeners.filter(x => x !== l); },
  isAsync() { return false; },
  getEstimatedRows() { return this.rows.length; },
  stopTransfer() {},
  tell(name, ...args) { this.listeners.slice().forEach(l => l[name](...args)); },
  set(r, c, v) { this.tell('aboutToChangeCell', r, c); this.rows[r - 1][c - 1] = v; this.tell('cellChanged', r, c); },
  insert(r, rows) {
    this.rows.splice(r - 1, 0, ...rows);
    this.tell('aboutToInsertRows', r, rows.length); this.tell('insertedRows', r, rows.length);
  },
  remove(r, n) {
    this.tell('aboutToDeleteRows', r, n); this.rows.splice(r - 1, n); this.tell('deletedRows', r, n);
  },
};
// Makes element id a data source whose members are `members` ("" the default).
function source(id, members) {
  document.getElementById(id).msDataSourceObject = q => members[q || ''];
}
function rows(n, f) { return Array.from({length: n}, (_, i) => f(i + 1)); }
)js";

}  // namespace qv::test
