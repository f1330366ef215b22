// What the colour centre's pages share: the printer the window was opened
// for (its environment), a parameter of the page's address, actions run
// through the action mapper with one context, and their outcomes and lists
// shown on the page.
var qvcc = {
    // A value the colour centre put into the window's environment ("host",
    // "FriendlyName", "model", "language"); "" when it has none.
    env: function (name) {
        try {
            var v = window.external ? window.external.GetEnvironment(name) : undefined;
            return v === undefined || v === null ? '' : String(v);
        } catch (e) {
            return '';
        }
    },
    // A parameter of the page's query ("?action=...&mediumId=..."); "" when it has none.
    param: function (name) {
        var pairs = String(location.search).replace(/^\?/, '').split(/[&,]/);
        for (var i = 0; i < pairs.length; ++i) {
            var eq = pairs[i].indexOf('=');
            if (eq > 0 && pairs[i].substring(0, eq).toLowerCase() == name.toLowerCase())
                return decodeURIComponent(pairs[i].substring(eq + 1));
        }
        return '';
    },
    // A colour component by ProgID; null (and a console line) when it cannot be made.
    create: function (progId) {
        try {
            return new ActiveXObject(progId);
        } catch (e) {
            if (window.console) console.log('qvcc: no ' + progId + ': ' + (e.message || e));
            return null;
        }
    },
    // The page keeps one mapper and one context: a worker the ticket starts
    // belongs to the mapper's ticket object, so its status is asked of it.
    mapper: null,
    context: null,
    // Runs the named action with the printer's values and the given ones;
    // the answer's outcome ("" when the action wrote none, "ERROR" when it
    // could not run) and get(key) for what it wrote.
    run: function (action, values) {
        var answer = { ok: false, outcome: 'ERROR', get: function (key) { return qvcc.get(key); } };
        if (!qvcc.mapper) {
            qvcc.mapper = qvcc.create('RAZAD.ActionMapper');
            qvcc.context = qvcc.create('RAZAD.ICCParameters');
            if (!qvcc.mapper || !qvcc.context) {
                qvcc.mapper = null;
                return answer;
            }
            qvcc.mapper.SetContext(qvcc.context);
        }
        var printer = { host: qvcc.env('host'), friendlyname: qvcc.env('FriendlyName'), language: qvcc.env('language') || 'en-us',
                        PrinterModel: qvcc.env('model') };
        try {
            qvcc.context.Remove('outcome');
            for (var k in printer) if (printer[k]) qvcc.context.Set(k, printer[k]);
            for (var key in values || {}) qvcc.context.Set(key, String(values[key]));
            qvcc.mapper.ExecuteAction(action, true);
            answer.outcome = qvcc.get('outcome');
            answer.ok = answer.outcome != 'ERROR';
        } catch (e) {
            // What the calls made before the failure wrote still counts.
            answer.outcome = qvcc.get('outcome') || 'ERROR';
            if (window.console) console.log('qvcc: ' + action + ' failed: ' + (e.message || e));
        }
        return answer;
    },
    // A value of the context; "" when it has none.
    get: function (key) {
        try {
            return qvcc.context ? String(qvcc.context.Get(key)) : '';
        } catch (e) {
            return '';
        }
    },
    // What the user reads for an outcome.
    texts: {
        '': 'Done.',
        'OK': 'Done.',
        'ERROR': 'The printer could not carry out the request.',
        'BUSY': 'The printer is still busy with an earlier request.',
        'RUNNING': 'Working...',
        'UP-TO-DATE': 'The paper list is up to date.',
        'CANCELED': 'Cancelled.',
        'CANCELLING': 'Cancelling...',
        'NO-MEDIA': 'The printer has no paper of this kind.',
        'MEDIUM-ALREADY-EXISTS': 'A paper of this name exists already.',
        'MEDIUM-CANNOT-BE-DELETED': 'This paper cannot be deleted.',
        'MEDIUM-NOT-FOUND': 'The printer does not know this paper.',
        'NO-MEDIUM-LOADED': 'No paper is loaded.',
        'NOT-AVAILABLE': 'This part of the colour centre is not installed.'
    },
    // Writes the outcome into the page's ".outcome" element; the outcome.
    show: function (answer) {
        var el = document.querySelector('.outcome');
        var word = answer ? answer.outcome : 'NOT-AVAILABLE';
        if (el) {
            el.textContent = word in qvcc.texts ? qvcc.texts[word] : word;
            el.className = 'outcome' + (word == 'ERROR' || word == 'NOT-AVAILABLE' ? ' failed' : '');
            el.setAttribute('data-outcome', word);
        }
        return word;
    },
    // The media of a medium list the ticket wrote: id, display name,
    // category and whether the user made it. Elements are found by their
    // local names, whatever prefix the printer used.
    media: function (xml) {
        var out = [];
        if (!xml) return out;
        var doc = new DOMParser().parseFromString(xml, 'application/xml');
        if (doc.getElementsByTagName('parsererror').length) return out;
        var first = function (el, name) {
            var found = el.getElementsByTagNameNS('*', name);
            return found.length ? found[0].textContent : '';
        };
        var list = doc.getElementsByTagNameNS('*', 'Medium');
        for (var i = 0; i < list.length; ++i) {
            var m = list[i];
            out.push({ id: first(m, 'MediumId') || first(m, 'Id'), name: (first(m, 'NameForUI') || first(m, 'Name')).replace(/\\n|\|/g, ' '),
                       category: first(m, 'CategoryId'), custom: /custom/i.test(first(m, 'MediumType') + ' ' + first(m, 'Type')) });
        }
        return out;
    },
    // The items of a tool's list by their local name (tag); an item's name
    // is its "name" child, else its own text.
    items: function (xml, tag) {
        var doc = new DOMParser().parseFromString(xml || '<none/>', 'application/xml');
        return Array.prototype.map.call(doc.getElementsByTagNameNS('*', tag), function (el) {
            var name = el.getElementsByTagNameNS('*', 'name');
            var text = (name.length ? name[0].textContent : el.textContent).trim();
            return { id: text, name: text };
        });
    },
    // Fills the table's body with one row per item: the fields named by the
    // template row's cells ("data-field"); a row can be chosen by a click.
    rows: function (table, items, onChoose) {
        var body = table.tBodies[0];
        var template = table.querySelector('tfoot tr');
        while (body.rows.length) body.deleteRow(0);
        items.forEach(function (item) {
            var row = template.cloneNode(true);
            row.hidden = false;
            Array.prototype.forEach.call(row.cells, function (cell) {
                cell.textContent = item[cell.getAttribute('data-field')] || '';
            });
            row.setAttribute('data-id', item.id || '');
            if (onChoose)
                row.onclick = function () {
                    Array.prototype.forEach.call(body.rows, function (r) { r.className = r === row ? 'chosen' : ''; });
                    onChoose(item);
                };
            body.appendChild(row);
        });
    },
    // Fills a select with the media; the first one chosen.
    options: function (select, items) {
        select.innerHTML = '';
        items.forEach(function (item) {
            var o = document.createElement('option');
            o.value = item.id;
            o.textContent = item.name || item.id;
            select.appendChild(o);
        });
    },
    // The printer's media through the action "GetMediumList"; [] when it answered none.
    list: function () {
        var answer = qvcc.run('GetMediumList');
        qvcc.show(answer);
        return answer.ok ? qvcc.media(answer.get('MediumList')) : [];
    },
    // Follows the ticket's worker by the status action until it ends; each
    // step shows "actual of total", done(answer) at the end.
    follow: function (statusAction, done) {
        var progress = document.querySelector('.progress');
        var step = function () {
            var answer = qvcc.run(statusAction);
            if (answer.outcome == 'RUNNING' || answer.outcome == 'CANCELLING') {
                if (progress) progress.textContent = (qvcc.get('actual') || qvcc.get('internalActual') || '0') + ' of ' +
                                                     (qvcc.get('total') || qvcc.get('internalTotal') || '?');
                qvcc.show(answer);
                setTimeout(step, 500);
                return;
            }
            if (progress) progress.textContent = '';
            qvcc.show(answer);
            if (done) done(answer);
        };
        step();
    },
    // Follows a calibration or profiling run on the printer by its
    // operation id until it ends; done(answer) then.
    operation: function (id, done) {
        var answer = qvcc.run('GetStatus', { 'GetStatusRequest.OperationId': id });
        var process = answer.get('CalibrationProcess'), percent = answer.get('CalibrationPercent');
        var progress = document.querySelector('.progress');
        if (progress) progress.textContent = process + (percent ? ' ' + percent + '%' : '');
        // The printer's stages run until "DONE" (or a failure or cancel).
        if (answer.ok && process && !/^DONE$|FAIL|CANCEL|ABORT/i.test(process)) {
            setTimeout(function () { qvcc.operation(id, done); }, 1000);
            return;
        }
        qvcc.show(answer);
        if (done) done(answer);
    },
    // The page's heading names the printer.
    title: function () {
        var name = qvcc.env('FriendlyName');
        var el = document.querySelector('.printer');
        if (el) el.textContent = name;
        return name;
    },
    close: function () {
        window.close();
    }
};
