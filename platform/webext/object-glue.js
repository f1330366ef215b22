(function (native, external) {
  'use strict';
  var made = new WeakMap();
  if (external) {
    var ext;
    Object.defineProperty(window, 'external', {configurable: true, enumerable: false,
      get: function () { if (ext === undefined) ext = external(); return ext; }});
  }
  function passed(el) {
    if (document.readyState !== 'loading') return true;
    for (var n = el; n; n = n.parentNode) if (n.nextSibling) return true;
    return false;
  }
  function attach(el) {
    var cls = el.getAttribute('classid') || '';
    made.set(el, null);
    if (!/^clsid:/i.test(cls)) return;
    var params = [];
    for (var c = el.firstElementChild; c; c = c.nextElementSibling)
      if (c.localName === 'param') params.push([c.getAttribute('name') || '', c.getAttribute('value') || '']);
    var obj;
    try { obj = native.create(cls.slice(6).trim(), params); }
    catch (e) { console.error('<object ' + (el.id || cls) + '>: ' + e.message); return; }
    made.set(el, obj);
    Object.defineProperty(el, 'object', {value: obj, configurable: true});
    Object.defineProperty(el, 'msDataSourceObject', {configurable: true,
      value: function (q) { return native.dataSource(obj, q === undefined || q === null ? '' : String(q)); }});
    Object.setPrototypeOf(el, new Proxy(Object.getPrototypeOf(el), {
      get: function (t, k, r) {
        if (typeof k === 'string' && !(k in t)) { var v = obj[k]; if (v !== undefined) return v; }
        return Reflect.get(t, k, r);
      },
      set: function (t, k, v, r) {
        if (typeof k === 'string' && !(k in t) && (k in obj)) { obj[k] = v; return true; }
        return Reflect.set(t, k, v, r);
      },
      has: function (t, k) { return (k in t) || (typeof k === 'string' && (k in obj)); }
    }));
  }
  function scan() {
    var list = document.getElementsByTagName('object');
    for (var i = 0; i < list.length; ++i) if (!made.has(list[i]) && passed(list[i])) attach(list[i]);
  }
  new MutationObserver(scan).observe(document, {childList: true, subtree: true});
  document.addEventListener('DOMContentLoaded', scan, true);
})