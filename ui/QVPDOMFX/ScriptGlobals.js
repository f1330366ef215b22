var SCRIPTSTATE_UNINITIALIZED = 0;
var SCRIPTSTATE_INITIALIZED = 5;
var SCRIPTSTATE_STARTED = 1;
var SCRIPTSTATE_CONNECTED = 2;
var SCRIPTSTATE_DISCONNECTED = 3;
var SCRIPTSTATE_CLOSED = 4;
var EventHandlerProxyList = new Array();
var _Environment_ = new Object();

function LogMsg(verbosity, msg) {
    script.WriteConsole(verbosity, "DOMFXScriptHost: " + msg);
}

// Each entry of EventHandlerProxyList lists its subscribers in subscription
// order as {id, callback}.
function SubscribeToEvent(obj, eventname, callback, id, nscontext, reserved) {
    LogMsg(32768, "SubscribeToEvent Enter");
    var name = null;
    if (reserved) {
        name = obj;
    } else {
        try {
            var target = (typeof obj == "string") ? (0, eval)("(" + obj + ")") : obj;
            name = script.AddNamedItem("", target, true);
        } catch (e) {
            name = null;
        }
    }
    if (!name) {
        LogMsg(1, "SubscribeToEvent: invalid object: " + name);
    } else {
        var key = name + "_" + String(eventname).toLowerCase() + "_proxy";
        if (!EventHandlerProxyList.hasOwnProperty(key)) {
            LogMsg(32768, "new event handler proxy: " + key + " | id: " + id);
            EventHandlerProxyList[key] = [];
            script.AddEventHandler(name, eventname, "return OnFireEventProxy(" + JSON.stringify(key) + ", arguments);");
            if (script == SCRIPTSTATE_CONNECTED) script.ConnectEvents();
        }
        var cb = callback;
        if (typeof callback == "string") {
            cb = new String(callback);
            if (nscontext) cb.nscontext = nscontext;
        }
        var list = EventHandlerProxyList[key], i;
        for (i = 0; i < list.length && list[i].id !== id; i++) {}
        if (i < list.length) list[i].callback = cb;
        else list.push({id: id, callback: cb});
    }
    LogMsg(32768, "SubscribeToEvent Exit");
}

function OnFireEventProxy(eventsubscribers, arglist) {
    LogMsg(32768, "OnFireEventProxy Enter | " + eventsubscribers);
    var result;
    if (EventHandlerProxyList.hasOwnProperty(eventsubscribers)) {
        LogMsg(32768, "OnFireEventProxy: " + eventsubscribers);
        var global = (function () { return this; })();
        var list = EventHandlerProxyList[eventsubscribers].slice(0);
        for (var i = 0; i < list.length; i++) {
            var id = list[i].id, sub = list[i].callback;
            if (sub === null || sub === undefined || (typeof sub != "function" && String(sub) == "")) continue;
            try {
                if (typeof sub == "function") {
                    result = sub(id, arglist, result);
                } else {
                    var text = String(sub), ns = sub.nscontext, word = /^\w+$/.test(text);
                    var space = ns ? global[ns] : null;
                    if (word && space && typeof space[text] == "function") result = space[text](id, arglist, result);
                    else if (word && typeof global[text] == "function") result = global[text](id, arglist, result);
                    else if (text.charAt(0) == "(") result = (0, eval)(text);
                    else (0, eval)(ns ? "with(" + ns + "){" + text + "}" : text);
                }
            } catch (e) {
                LogMsg(1, "Global.js::OnFireEventProxy exception: subscriber id=" + id + " | error:" +
                       (e.description || e.message) + " | scriptlet:" + sub);
            }
        }
    }
    LogMsg(32768, "OnFireEventProxy Exit");
    return result;
}

function UnsubscribeToEvent(obj, eventname, id) {
    LogMsg(32768, "UnsubscribeToEvent Enter");
    var name = null;
    if (typeof obj == "string") {
        var target;
        try { target = (0, eval)("(" + obj + ")"); } catch (e) {}
        if (target !== undefined && target !== null) {
            try { name = script.GetObjectName(target, false, true); } catch (e) {}
        }
        if (!name) name = obj;
    } else if (obj) {
        try { name = script.GetObjectName(obj, false, true); } catch (e) {}
    }
    if (name) {
        var key = name + "_" + String(eventname).toLowerCase() + "_proxy";
        LogMsg(32768, "releasing event handler proxy: " + key + " | id: " + id);
        if (EventHandlerProxyList.hasOwnProperty(key)) {
            var list = EventHandlerProxyList[key];
            for (var i = 0; i < list.length; i++)
                if (list[i].id === id) { list.splice(i, 1); break; }
            if (list.length == 0) script.ReleaseNamedItem(name);
        }
    }
    LogMsg(32768, "UnsubscribeToEvent Exit");
}

function EnableObjectEvents(obj) {
    var target = (typeof obj == "string") ? (0, eval)("(" + obj + ")") : obj;
    return script.AddNamedItem("", target, true);
}

function DisableObjectEvents(obj) {
    var target = (typeof obj == "string") ? (0, eval)("(" + obj + ")") : obj;
    var name = script.GetObjectName(target, false, true);
    if (name) script.ReleaseNamedItem(name);
}

function UnregisterNSEvents(nscontext) {
    LogMsg(32768, "UnregisterNSEvents | " + nscontext);
    var pattern = /^([^_]+)_([^_]+)_proxy/i;
    for (var key in EventHandlerProxyList) {
        var m = pattern.exec(key);
        if (!m || !EventHandlerProxyList.hasOwnProperty(key)) continue;
        var list = EventHandlerProxyList[key], ids = [];
        for (var i = 0; i < list.length; i++)
            if (list[i].callback && list[i].callback.nscontext == nscontext) ids.push(list[i].id);
        for (var j = 0; j < ids.length; j++) UnsubscribeToEvent(m[1], m[2], ids[j]);
    }
    LogMsg(32768, "UnregisterNSEvents Exit");
}
