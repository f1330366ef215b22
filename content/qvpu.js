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
    // The record sets do not tell their consumers of new device data, so the
    // bound elements are taken out and put back, which binds them again.
    rebind: function () {
        var bound = document.querySelectorAll('[datasrc]'), kept = [];
        for (var i = 0; i < bound.length; ++i) {
            var at = document.createComment('qvpu');
            bound[i].parentNode.replaceChild(at, bound[i]);
            kept.push([at, bound[i]]);
        }
        setTimeout(function () {
            for (var i = 0; i < kept.length; ++i) kept[i][0].parentNode.replaceChild(kept[i][1], kept[i][0]);
        }, 0);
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
                var manager = managers.Item(i, '');
                manager.attachEvent('OnRefreshComplete', qvpu.rebind);
                manager.Refresh();
            }
            return managers.Count;
        } catch (e) {
            if (window.console) console.log('qvpu: no refresh: ' + e);
            return -1;
        }
    }
};
