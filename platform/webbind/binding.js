// HTML data binding over OLE DB simple providers: "datasrc", "datamember",
// "datafld", "dataformatas" and "datapagesize", as the pages of the utility
// expect them. Runs once per page at document start; binds when the parser
// is done and again whenever the page adds bound elements, and waits for
// data-source elements whose provider is not there yet.
(function () {
    'use strict';
    var KEY = '__qvWebBinding';
    if (window[KEY]) return;
    try {
        Object.defineProperty(window, KEY, {value: true});
    } catch (e) {
        return;
    }

    function log() {
        try {
            var args = Array.prototype.slice.call(arguments);
            args.unshift('qvwebbind:');
            console.warn.apply(console, args);
        } catch (e) { /* no console */ }
    }

    // Every call into a provider goes through here: a provider that throws
    // is logged and answers `fallback`.
    function call(p, name, args, fallback) {
        try {
            return Function.prototype.apply.call(p[name], p, args);
        } catch (e) {
            log('provider', name, 'threw:', e && e.message ? e.message : e);
            return fallback;
        }
    }

    function isProvider(v) {
        if (v === null || typeof v !== 'object') return false;
        try {
            return v.getRowCount != null && v.getVariant != null;
        } catch (e) {
            return false;
        }
    }

    function rowCount(p) {
        var n = Number(call(p, 'getRowCount', [], 0));
        return n > 0 ? Math.floor(n) : 0;
    }

    // --- columns -------------------------------------------------------------

    // Row 0 holds the column names. A recordset column reads "^name^", a
    // bracketed field "!name" (either may also carry the other mark): a
    // datafld names them without the marks; an exact name wins, then the
    // name without marks, then either ignoring case.
    function Columns(p) {
        this.exact = new Map();
        this.plain = new Map();
        this.folded = new Map();
        var n = Number(call(p, 'getColumnCount', [], 0)) || 0;
        for (var c = 1; c <= n; c++) {
            var name = call(p, 'getVariant', [0, c, 0], null);
            if (name == null) continue;
            name = String(name);
            if (!this.exact.has(name)) this.exact.set(name, c);
            var bare = name;
            if (bare.length > 1 && bare.charAt(0) === '^' && bare.charAt(bare.length - 1) === '^') bare = bare.slice(1, -1);
            if (bare.charAt(0) === '!') bare = bare.slice(1);
            if (!this.plain.has(bare)) this.plain.set(bare, c);
            if (!this.folded.has(bare.toLowerCase())) this.folded.set(bare.toLowerCase(), c);
        }
    }
    Columns.prototype.of = function (fld) {
        if (fld == null) return 0;
        return this.exact.get(fld) || this.plain.get(fld) || this.folded.get(fld.toLowerCase()) || 0;
    };

    // --- element kinds ---------------------------------------------------------

    var FORMAT_RAW = 0, FORMAT_DEFAULT = 1, FORMAT_TEXT = 2, FORMAT_HTML = 3;
    var UNSAFE_URL = /^[\s\u0000-\u001f]*(javascript|vbscript)\s*:/i;

    function text(v) {
        if (v == null || isProvider(v)) return '';
        return String(v);
    }

    function truthy(v) {
        if (v == null || v === false || v === 0 || v === '') return false;
        return !/^\s*(false|0|no|off)\s*$/i.test(String(v));
    }

    function setUrl(el, attr, v) {
        var s = text(v);
        // The URL parser drops tabs and line breaks anywhere, so the test does too.
        if (UNSAFE_URL.test(s.replace(/[\t\n\r]/g, ''))) {
            log('refused a script URL for', el.localName, attr);
            el.removeAttribute(attr);
            return;
        }
        el.setAttribute(attr, s);
    }

    // What a datafld sets on an element, by its kind: a writer and the
    // format to ask the provider for.
    function writerOf(el) {
        var tag = el.localName;
        var as = (el.getAttribute('dataformatas') || '').toLowerCase();
        switch (tag) {
        case 'input':
            switch ((el.getAttribute('type') || 'text').toLowerCase()) {
            case 'checkbox':
                return {fmt: FORMAT_RAW, set: function (e, v) { e.checked = truthy(v); }};
            case 'radio':
                return {fmt: FORMAT_TEXT, set: function (e, v) { e.checked = text(v) === e.value; }};
            case 'image':
                return {fmt: FORMAT_TEXT, set: function (e, v) { setUrl(e, 'src', v); }};
            default:
                return {fmt: FORMAT_TEXT, set: function (e, v) { e.value = text(v); }};
            }
        case 'textarea':
            return {fmt: FORMAT_TEXT, set: function (e, v) { e.value = text(v); }};
        case 'select':
            return {fmt: FORMAT_TEXT, set: function (e, v) {
                var s = text(v);
                for (var i = 0; i < e.options.length; i++) {
                    if (e.options[i].value === s || (!e.options[i].hasAttribute('value') && e.options[i].text === s)) {
                        e.selectedIndex = i;
                        return;
                    }
                }
                e.selectedIndex = -1;
            }};
        case 'img':
        case 'iframe':
        case 'frame':
            return {fmt: FORMAT_TEXT, set: function (e, v) { setUrl(e, 'src', v); }};
        case 'a':
            return {fmt: FORMAT_TEXT, set: function (e, v) { setUrl(e, 'href', v); }};
        case 'option':
            return {fmt: FORMAT_TEXT, set: function (e, v) { e.text = text(v); }};
        default:
            if (as === 'html') return {fmt: FORMAT_HTML, set: function (e, v) { e.innerHTML = text(v); }};
            if (as === 'localized-text') {
                return {fmt: FORMAT_DEFAULT, set: function (e, v) {
                    e.textContent = (typeof v === 'number' || v instanceof Date) ? v.toLocaleString() : text(v);
                }};
            }
            return {fmt: FORMAT_TEXT, set: function (e, v) { e.textContent = text(v); }};
        }
    }

    // --- one bound element -----------------------------------------------------

    // An element showing one cell; `last` is what it shows, so a render
    // that reads the same value again leaves the element alone.
    function Field(el, writer) {
        this.el = el;
        this.writer = writer;
        this.last = undefined;
        this.written = false;
    }
    Field.prototype.show = function (p, row, col) {
        if (!col) return;
        var v = call(p, 'getVariant', [row, col, this.writer.fmt], null);
        if (this.written && v === this.last) return;
        this.last = v;
        this.written = true;
        try {
            this.writer.set(this.el, v);
        } catch (e) {
            log('could not show', this.el.localName, e && e.message);
        }
    };

    // --- listeners -------------------------------------------------------------

    var CALLBACKS = ['aboutToChangeCell', 'cellChanged', 'aboutToDeleteRows', 'deletedRows',
                     'aboutToInsertRows', 'insertedRows', 'rowsAvailable', 'transferComplete'];

    function makeListener(target) {
        var l = {};
        CALLBACKS.forEach(function (name) {
            l[name] = function () {
                var args = arguments;
                if (!target[name] || target.disposed) return;
                mutate(function () {
                    try {
                        target[name].apply(target, args);
                    } catch (e) {
                        log(name, 'failed:', e && e.message ? e.message : e);
                    }
                });
            };
        });
        return l;
    }

    // Adds the listener and renders once: a provider that reports a
    // complete transfer while the listener is added has rendered already.
    function attach(b) {
        b.listener = makeListener(b);
        b.rendered = false;
        call(b.provider, 'addOLEDBSimpleProviderListener', [b.listener], null);
        if (!b.rendered && !b.disposed) b.transferComplete(0);
    }

    function detach(b) {
        if (b.disposed) return;
        b.disposed = true;
        if (b.listener) call(b.provider, 'removeOLEDBSimpleProviderListener', [b.listener], null);
        if (b.records) b.records.forEach(disposeRecord);
    }

    // --- an element bound to the current record --------------------------------

    function SingleBinding(el, provider, fld) {
        this.el = el;
        this.provider = provider;
        this.fld = fld;
        this.field = new Field(el, writerOf(el));
        attach(this);
    }
    SingleBinding.prototype.show = function () {
        if (rowCount(this.provider) >= 1) this.field.show(this.provider, 1, this.col);
    };
    SingleBinding.prototype.cellChanged = function (row, col) {
        if (row === 1 && (col === this.col || col <= 0)) {
            this.field.written = false;
            this.show();
        }
    };
    SingleBinding.prototype.insertedRows = SingleBinding.prototype.deletedRows =
        SingleBinding.prototype.rowsAvailable = function () { this.show(); };
    SingleBinding.prototype.transferComplete = function () {
        this.rendered = true;
        this.col = new Columns(this.provider).of(this.fld);
        this.show();
    };

    // --- repeated tables -------------------------------------------------------

    // What a bound table repeats: the rows of its first tbody, taken out of
    // the document, with the places of their bound elements (paths of child
    // indexes from the row).
    // sourceId: the id of the table's source, whose "#id.name" inside the
    // rows names a field of the record.
    function Template(table, sourceId) {
        this.rows = [];
        this.slots = [];
        this.sourceId = sourceId;
        var body = table.tBodies[0];
        this.body = body || null;
        if (!body) return;
        var rows = Array.prototype.slice.call(body.children);
        for (var r = 0; r < rows.length; r++) {
            body.removeChild(rows[r]);
            this.rows.push(rows[r]);
            this.collect(rows[r], [r]);
        }
        // Whatever else the tbody held (text) goes too: the records are its content.
        while (body.firstChild) body.removeChild(body.firstChild);
    }
    Template.prototype.collect = function (node, path) {
        var kids = node.children;
        for (var i = 0; i < kids.length; i++) {
            var el = kids[i], here = path.concat(i);
            var isTable = el.localName === 'table';
            var src = el.getAttribute('datasrc'), fld = el.getAttribute('datafld');
            if (isTable && (src !== null || fld !== null)) {
                var inner = innerField(src, fld, this.sourceId);
                if (inner !== null) {
                    this.slots.push({kind: 'nested', path: here, fld: inner, template: new Template(el)});
                } else {
                    this.slots.push({kind: 'own', path: here});
                }
            } else if (src !== null) {
                if (fld !== null) this.slots.push({kind: 'own', path: here});
            } else if (fld !== null) {
                this.slots.push({kind: 'field', path: here, fld: fld, writer: writerOf(el)});
            } else {
                this.collect(el, here);
            }
        }
    };

    // The field of the outer record that a table inside a repeated row
    // names: its datafld, a datasrc that is a plain name, or "#id.name" of
    // the outer source; null when it names a source of its own.
    function innerField(src, fld, outerId) {
        if (fld !== null && fld !== '') return fld;
        if (src === null || src === '') return null;
        if (src.charAt(0) !== '#') return src;
        var dot = src.indexOf('.');
        if (dot > 0 && outerId !== undefined && src.slice(1, dot) === outerId) return src.slice(dot + 1);
        return null;
    }

    function at(row, path) {
        var el = row;
        for (var i = 1; i < path.length && el; i++) el = el.children[path[i]];
        return el;
    }

    function TableBinding(table, template, provider) {
        this.table = table;
        this.template = template;
        this.provider = provider;
        this.records = [];
        this.pageStart = 0;
        var size = parseInt(table.getAttribute('datapagesize'), 10);
        this.pageSize = size > 0 ? size : 0;
        table.__qvBinding = this;
        attach(this);
    }

    // How many records the page shows.
    TableBinding.prototype.wanted = function () {
        var n = Math.max(0, rowCount(this.provider) - this.pageStart);
        return this.pageSize ? Math.min(n, this.pageSize) : n;
    };

    TableBinding.prototype.makeRecord = function (row) {
        var t = this.template, rec = {nodes: [], parts: []};
        var rows = t.rows.map(function (r) { return r.cloneNode(true); });
        rec.nodes = rows;
        for (var s = 0; s < t.slots.length; s++) {
            var slot = t.slots[s], el = at(rows[slot.path[0]], slot.path);
            if (!el) {
                rec.parts.push(null);
            } else if (slot.kind === 'field') {
                var f = new Field(el, slot.writer);
                f.show(this.provider, row, this.cols[s]);
                rec.parts.push(f);
            } else if (slot.kind === 'nested') {
                rec.parts.push(this.nested(el, slot, row, this.cols[s]));
            } else {
                rec.parts.push(bindLater(el));
            }
        }
        return rec;
    };

    TableBinding.prototype.nested = function (el, slot, row, col) {
        var v = col ? call(this.provider, 'getVariant', [row, col, FORMAT_RAW], null) : null;
        if (!isProvider(v)) return {el: el, slot: slot, binding: null, value: v};
        return {el: el, slot: slot, value: v, binding: new TableBinding(el, slot.template, v)};
    };

    // A nested table whose field now holds another record set is bound again.
    TableBinding.prototype.refreshNested = function (rec, s, row) {
        var part = rec.parts[s];
        var v = this.cols[s] ? call(this.provider, 'getVariant', [row, this.cols[s], FORMAT_RAW], null) : null;
        if (v === part.value) return;
        if (part.binding) {
            detach(part.binding);
            clearBody(part.slot.template, part.el);
        }
        rec.parts[s] = this.nested(part.el, part.slot, row, this.cols[s]);
    };

    TableBinding.prototype.showRecord = function (rec, row, only) {
        for (var s = 0; s < rec.parts.length; s++) {
            var part = rec.parts[s];
            if (!part || (only && this.cols[s] !== only)) continue;
            if (part instanceof Field) {
                if (only) part.written = false;
                part.show(this.provider, row, this.cols[s]);
            } else if (part.slot) {
                this.refreshNested(rec, s, row);
            }
        }
    };

    // The tbody records go into: the template's, found again in a clone.
    function bodyOf(template, table) {
        return template.body && template.body.parentNode === table ? template.body : table.tBodies[0] || null;
    }

    function clearBody(template, table) {
        var body = bodyOf(template, table);
        if (body) while (body.firstChild) body.removeChild(body.firstChild);
    }

    TableBinding.prototype.body = function () {
        var b = bodyOf(this.template, this.table);
        if (!b) {
            b = this.table.ownerDocument.createElement('tbody');
            this.table.appendChild(b);
        }
        return b;
    };

    TableBinding.prototype.insertRecords = function (at, rows) {
        var frag = this.table.ownerDocument.createDocumentFragment(), made = [];
        for (var i = 0; i < rows.length; i++) {
            var rec = this.makeRecord(rows[i]);
            rec.nodes.forEach(function (n) { frag.appendChild(n); });
            made.push(rec);
        }
        var next = null;
        for (var k = at; k < this.records.length && !next; k++) next = this.records[k].nodes[0] || null;
        this.body().insertBefore(frag, next);
        Array.prototype.splice.apply(this.records, [at, 0].concat(made));
    };

    TableBinding.prototype.removeRecords = function (at, n) {
        var gone = this.records.splice(at, n);
        gone.forEach(function (rec) {
            disposeRecord(rec);
            rec.nodes.forEach(function (node) { if (node.parentNode) node.parentNode.removeChild(node); });
        });
    };

    // Brings the shown records in line with the provider: records added or
    // taken away at the end, every shown cell read again (`all`).
    TableBinding.prototype.render = function (all) {
        var n = this.wanted(), have = this.records.length;
        if (have > n) this.removeRecords(n, have - n);
        if (all) {
            for (var k = 0; k < Math.min(have, n); k++) this.showRecord(this.records[k], this.pageStart + k + 1);
        }
        if (have < n) {
            var rows = [];
            for (var r = have; r < n; r++) rows.push(this.pageStart + r + 1);
            this.insertRecords(have, rows);
        }
    };

    TableBinding.prototype.transferComplete = function () {
        this.rendered = true;
        var columns = new Columns(this.provider);
        this.cols = this.template.slots.map(function (slot) { return slot.fld !== undefined ? columns.of(slot.fld) : 0; });
        this.render(true);
    };
    TableBinding.prototype.rowsAvailable = function () {
        if (this.cols) this.render(false);
    };
    TableBinding.prototype.cellChanged = function (row, col) {
        var k = row - 1 - this.pageStart;
        if (!this.cols || k < 0 || k >= this.records.length) return;
        if (col <= 0) {
            this.showRecord(this.records[k], row);
        } else if (this.cols.indexOf(col) >= 0) {
            this.showRecord(this.records[k], row, col);
        }
    };
    TableBinding.prototype.insertedRows = function (row, n) {
        if (!this.cols) return;
        var k = row - 1 - this.pageStart;
        if (this.pageSize || k < 0 || k > this.records.length) return this.render(true);
        var rows = [];
        for (var i = 0; i < n; i++) rows.push(row + i);
        this.insertRecords(k, rows);
    };
    TableBinding.prototype.deletedRows = function (row, n) {
        if (!this.cols) return;
        var k = row - 1 - this.pageStart;
        if (this.pageSize || k < 0 || k >= this.records.length) return this.render(true);
        this.removeRecords(k, Math.min(n, this.records.length - k));
    };

    // Paging, as tables with datapagesize offer it to scripts.
    TableBinding.prototype.page = function (start) {
        var count = rowCount(this.provider);
        if (this.pageSize) start = Math.min(start, Math.max(0, count - 1) - (Math.max(0, count - 1) % this.pageSize));
        start = Math.max(0, start);
        if (start === this.pageStart) return;
        this.pageStart = start;
        var self = this;
        mutate(function () {
            self.removeRecords(0, self.records.length);
            self.render(true);
        });
    };

    function pagingOn(table) {
        var b = function () { return table.__qvBinding; };
        var methods = {
            firstPage: function () { if (b()) b().page(0); },
            lastPage: function () { if (b()) b().page(Infinity); },
            nextPage: function () { if (b() && b().pageSize) b().page(b().pageStart + b().pageSize); },
            previousPage: function () { if (b() && b().pageSize) b().page(b().pageStart - b().pageSize); }
        };
        Object.keys(methods).forEach(function (name) {
            if (!(name in table)) Object.defineProperty(table, name, {value: methods[name], configurable: true});
        });
    }

    function disposeRecord(rec) {
        rec.parts.forEach(function (part) {
            if (!part || part instanceof Field) return;
            if (part.binding) detach(part.binding);
            if (part.dispose) part.dispose();
        });
    }

    // --- finding sources and consumers -----------------------------------------

    // The provider a "#id[.path]" datasrc names, null when its element or
    // provider is not there (yet). A path names recordset fields of the
    // current record, one level per name; when they are not fields, the
    // source is asked for the member of that name.
    function source(src, member) {
        if (!src || src.charAt(0) !== '#') return null;
        var dot = src.indexOf('.');
        var id = dot > 0 ? src.slice(1, dot) : src.slice(1);
        var el = document.getElementById(id);
        if (!el) return null;
        var dso;
        try {
            dso = el.msDataSourceObject;
        } catch (e) {
            return null;
        }
        if (dso == null) return null;
        var p = call(el, 'msDataSourceObject', [member || ''], null);
        if (!isProvider(p)) return null;
        if (dot < 0) return p;
        var path = src.slice(dot + 1).split('.');
        for (var i = 0; i < path.length && p; i++) {
            var col = new Columns(p).of(path[i]);
            var v = col && rowCount(p) >= 1 ? call(p, 'getVariant', [1, col, FORMAT_RAW], null) : null;
            p = isProvider(v) ? v : null;
        }
        if (p) return p;
        p = call(el, 'msDataSourceObject', [src.slice(dot + 1)], null);
        return isProvider(p) ? p : null;
    }

    var bound = new WeakSet();
    var pending = [];

    // Binds one consumer with a datasrc of its own; false when its source
    // is not ready, so it waits.
    function bindConsumer(el) {
        if (bound.has(el)) return true;
        var p = source(el.getAttribute('datasrc'), el.getAttribute('datamember'));
        if (!p) return false;
        bound.add(el);
        try {
            if (el.localName === 'table') {
                var t = new Template(el, el.getAttribute('datasrc').slice(1).split('.')[0]);
                pagingOn(el);
                el.__qvBinding = new TableBinding(el, t, p);
            } else {
                el.__qvBinding = new SingleBinding(el, p, el.getAttribute('datafld'));
            }
            el.__qvBinding.top = true;
        } catch (e) {
            log('could not bind', el.localName, e && e.message ? e.message : e);
        }
        return true;
    }

    // A consumer inside a repeated row with a source of its own: bound now
    // or when its source is ready; disposed with its record.
    function bindLater(el) {
        var part = {dispose: function () {
            var b = el.__qvBinding;
            if (b) detach(b);
            var i = pending.indexOf(el);
            if (i >= 0) pending.splice(i, 1);
        }};
        if (!bindConsumer(el)) wait(el);
        return part;
    }

    function insideBoundTable(el) {
        for (var p = el.parentElement; p; p = p.parentElement) {
            if (p.localName === 'table' && p.hasAttribute('datasrc')) return true;
        }
        return false;
    }

    // Binds the consumers at and below root that stand on their own: tables
    // with a datasrc and elements with both a datasrc and a datafld.
    function scan(root) {
        var found = [];
        if (root.nodeType !== 1) return;
        if (root.matches('[datasrc]')) found.push(root);
        var list = root.querySelectorAll('[datasrc]');
        for (var i = 0; i < list.length; i++) found.push(list[i]);
        found.forEach(function (el) {
            if (!el.isConnected) return;
            if (bound.has(el)) return resume(el);
            if (pending.indexOf(el) >= 0) return;
            if (el.localName !== 'table' && !el.hasAttribute('datafld')) return;
            if (insideBoundTable(el)) return;
            if (!bindConsumer(el)) wait(el);
        });
    }

    // A consumer taken out of the document stops listening and lets its rows
    // go; put back, it binds again.
    function suspendBelow(root) {
        var list = [root].concat(Array.prototype.slice.call(root.querySelectorAll('[datasrc]')));
        list.forEach(function (el) {
            var b = el.__qvBinding;
            if (!b || !b.top || b.suspended || el.isConnected) return;
            detach(b);
            if (b.records) b.records.splice(0).forEach(function (rec) {
                rec.nodes.forEach(function (node) { if (node.parentNode) node.parentNode.removeChild(node); });
            });
            b.suspended = true;
        });
    }

    function resume(el) {
        var b = el.__qvBinding;
        if (!b || !b.suspended) return;
        b.suspended = false;
        b.disposed = false;
        attach(b);
    }

    function retry() {
        var waiting = pending;
        pending = [];
        waiting.forEach(function (el) {
            if (!el.isConnected || bound.has(el)) return;
            if (!bindConsumer(el)) wait(el);
        });
    }

    // --- the page ---------------------------------------------------------------

    var observer = null;
    var started = false;

    // The page's own changes: consumers it adds are bound, those it takes
    // out let go.
    function handle(records) {
        if (!started) return;
        var added = false;
        for (var i = 0; i < records.length; i++) {
            var gone = records[i].removedNodes;
            for (var g = 0; g < gone.length; g++) {
                if (gone[g].nodeType === 1 && !gone[g].isConnected) suspendBelow(gone[g]);
            }
            var nodes = records[i].addedNodes;
            for (var j = 0; j < nodes.length; j++) {
                if (nodes[j].nodeType === 1) {
                    added = true;
                    if (nodes[j].isConnected && !insideBoundTable(nodes[j])) scan(nodes[j]);
                }
            }
        }
        if (added && pending.length) retry();
    }

    var depth = 0;
    // Runs fn, our change of the page, after the page's own changes so far
    // (earlier: records the observer was handed, older than those it still
    // holds); the records of ours, fn's and those of binding what the page
    // added, are dropped.
    function mutate(fn, earlier) {
        if (depth++ === 0 && observer) {
            var waiting = observer.takeRecords();
            try {
                handle(earlier ? Array.prototype.slice.call(earlier).concat(waiting) : waiting);
            } catch (e) {
                log('could not follow the page:', e && e.message ? e.message : e);
            }
        }
        try {
            fn();
        } finally {
            if (--depth === 0 && observer) observer.takeRecords();
        }
    }

    // Consumers whose source is not ready are tried again on a timer for
    // about six seconds after the first of them waits, besides on every
    // change of the page.
    var timer = 0, delay = 0;
    function wait(el) {
        pending.push(el);
        if (timer) return;
        delay = 50;
        later();
    }
    function later() {
        timer = 0;
        if (!pending.length || delay > 5000) return;
        timer = setTimeout(function () {
            mutate(retry);
            later();
        }, delay);
        delay *= 2;
    }

    function start() {
        if (started) return;
        started = true;
        mutate(function () { scan(document.documentElement); });
    }

    try {
        observer = new MutationObserver(function (records) { mutate(function () {}, records); });
        observer.observe(document, {childList: true, subtree: true});
    } catch (e) {
        log('no mutation observer:', e && e.message);
    }
    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', start);
    } else {
        start();
    }
    window.addEventListener('load', function () {
        start();
        mutate(retry);
    });
})();
