// What the package's pages share: the address of the package they come
// from, a parameter of their own address, and loading a data tree of the
// package into an embedded DOMFX document.
var qvpu = {
    // The page's address up to the package's name ("qvpuzip:///.../QVPUContent.zip").
    base: function () {
        var href = String(location.href).split('#')[0].split('?')[0];
        return href.substring(0, href.lastIndexOf('/'));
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
    load: function (doc, item) {
        try {
            doc.Load(qvpu.base() + '/' + item);
            return true;
        } catch (e) {
            if (window.console) console.log('qvpu: ' + item + ' did not load: ' + e);
            return false;
        }
    }
};
