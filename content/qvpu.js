// What the package's pages share: the address of the package they come
// from, a parameter of their own address, and loading a data tree of the
// package into an embedded DOMFX document.
var qvpu = {
    // The page's address up to the package's name ("qvpuzip:///.../QVPUContent.zip");
    // "\" separates as "/" does (the master queue joins "\popup.htm").
    base: function () {
        var href = String(location.href).split('#')[0].split('?')[0];
        return href.substring(0, Math.max(href.lastIndexOf('/'), href.lastIndexOf('\\'))).replace(/[\/\\]+$/, '');
    },
    // A parameter of the page's query ("?id=...&Lang=..."); "" when it has none.
    param: function (name) {
        var pairs = String(location.search).replace(/^\?/, '').split(/[&,]/);
        for (var i = 0; i < pairs.length; ++i) {
            var eq = pairs[i].indexOf('=');
            if (eq > 0 && pairs[i].substring(0, eq).toLowerCase() == name.toLowerCase())
                return decodeURIComponent(pairs[i].substring(eq + 1));
        }
        return '';
    },
    // The tree item of the package into the document object; false when it did not load.
    // "scheme:///" and the full path name the archive (a fourth "/" is harmless).
    load: function (doc, item) {
        try {
            doc.Load(qvpu.base().replace(/^([a-z]+):\/+/i, '$1:////') + '/' + item);
            return true;
        } catch (e) {
            if (window.console) console.log('qvpu: ' + item + ' did not load: ' + e);
            return false;
        }
    },
    // Shows in element that the user's stored devices could not be read,
    // when the list says so (it then holds none of them); false then.
    stored: function (doc, listId, element) {
        var unreadable = false;
        try {
            unreadable = String(doc.GetObjectById(listId, '', true).GetAttribute('unreadable', 0) || '') == 'true';
        } catch (e) {
        }
        element.textContent = unreadable ? 'Your stored devices could not be read.' : '';
        element.hidden = !unreadable;
        if (unreadable && window.console) console.log('qvpu: the stored devices could not be read');
        return !unreadable;
    },
    // Asks every device's refresh manager below the list for its device data
    // once, and the list to do so for each device it adds later (later
    // refreshes follow each manager's own interval).
    refresh: function (doc, listId) {
        try {
            var list = doc.GetObjectById(listId, '', true);
            list.LoadXDM = true;
            var managers = list.GetObjectsByType('XDM', '', 2);
            for (var i = 0; i < managers.Count; ++i) {
                managers.Item(i, '').Refresh();
            }
            return managers.Count;
        } catch (e) {
            if (window.console) console.log('qvpu: no refresh: ' + e);
            return -1;
        }
    },
    // What a device's status says while it has no state from the device:
    // "reading..." until its refresh manager's first answer, "not
    // responding" once a refresh found nothing (the manager then holds no
    // state), "no connection" when the device cannot be asked at all.
    note: function (manager) {
        if (!manager) return 'no connection';
        try {
            if (!String(manager.Parent.GetAttribute('serviceuri', 0) || '')) return 'no connection';
            return String(manager.GetAttribute('timestamp', 0) || '') ? 'not responding' : 'reading...';
        } catch (e) {
            return 'no connection';
        }
    },
    // Keeps every ".state" element under the page's body in step: one per
    // device, holding its bound ".status", a ".note" and the device's id in
    // ".device". The list's refresh managers are looked up anew each time,
    // so devices added later are followed too.
    watch: function (doc, listId) {
        var told = {};
        // Asked for only when some device shows no state.
        function lookup() {
            var managers = {};
            try {
                var m = doc.GetObjectById(listId, '', true).GetObjectsByType('XDM', '', 2);
                for (var i = 0; i < m.Count; ++i) {
                    var x = m.Item(i, '');
                    managers[String(x.Id).replace(/:xdm$/, '')] = x;
                }
            } catch (e) {
            }
            return managers;
        }
        function update() {
            var managers = null;
            var states = document.querySelectorAll('.state');
            for (var j = 0; j < states.length; ++j) {
                var id = states[j].querySelector('.device'), note = states[j].querySelector('.note');
                if (!id || !note) continue;
                var shown = Array.prototype.some.call(states[j].querySelectorAll('.status'), function (s) { return s.textContent != ''; });
                if (!shown && !managers) managers = lookup();
                var text = shown ? '' : qvpu.note(managers[id.textContent]);
                if (note.textContent != text) note.textContent = text;
                if (text != 'reading...' && text != told[id.textContent] && text && window.console)
                    console.log('qvpu: device ' + id.textContent + ': ' + text);
                told[id.textContent] = text;
            }
        }
        update();
        // At once when the binding writes a state, so the note never
        // stands beside one; the timer follows the managers' answers.
        if (window.MutationObserver)
            new MutationObserver(update).observe(document.body, {childList: true, characterData: true, subtree: true});
        return setInterval(update, 500);
    }
};
