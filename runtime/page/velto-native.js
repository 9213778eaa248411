// The page's side of the native bridge. The runtime injects this script into every document
// before the page's own scripts run; it needs one function from the backend,
// window.__veltoNativeBinding(text), which hands a message to native code. Native code
// delivers its messages by calling window.veltoNative.__receive(text).
//
//   veltoNative.send("propertyChanged", "theme", veltoNative.int(7), 7.5, null)
//   veltoNative.addListener((name, args, typedArgs) => { ... })
//
// Argument types: strings, booleans, null (and undefined), 32-bit integers, doubles, binary
// data (ArrayBuffer or typed arrays), lists (arrays) and dictionaries (plain objects). A plain
// number is an integer when it is a whole number within 32 bits, else a double;
// veltoNative.int(n) and veltoNative.double(n) choose the type. The wire form is the JSON of
// runtime/README.md.
//
// veltoNative.extraInfo is the browser's extra information (a plain object, or null), which
// the backend hands over as window.__veltoNativeExtraInfo (a wire dictionary value) before
// this script runs. Message names that begin with "__velto." belong to the bridge itself: the
// main frame reports its title, and camera and microphone requests ask native code first.
(function () {
  "use strict";
  if (window.veltoNative) return;

  const INTERNAL = "__velto.";

  const INT_MIN = -2147483648;
  const INT_MAX = 2147483647;

  class Typed {
    constructor(type, value) {
      this.type = type;
      this.value = value;
    }
  }

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function isWholeInt(n) {
    return Number.isInteger(n) && n >= INT_MIN && n <= INT_MAX && !Object.is(n, -0);
  }

  function encodeDouble(n) {
    if (Number.isNaN(n)) return "NaN";
    if (n === Infinity) return "Infinity";
    if (n === -Infinity) return "-Infinity";
    return n;
  }

  function encode(v, depth) {
    if (depth > 64) throw new TypeError("veltoNative: values nested too deeply");
    if (v instanceof Typed) {
      if (v.type === "int") return { type: "int", value: v.value };
      if (v.type === "double") return { type: "double", value: encodeDouble(v.value) };
      return { type: "binary", value: toBase64(v.value) };
    }
    if (v === null || v === undefined) return { type: "null" };
    if (typeof v === "boolean") return { type: "bool", value: v };
    if (typeof v === "number") return isWholeInt(v) ? { type: "int", value: v } : { type: "double", value: encodeDouble(v) };
    if (typeof v === "string") return { type: "string", value: v };
    if (v instanceof ArrayBuffer) return { type: "binary", value: toBase64(new Uint8Array(v)) };
    if (ArrayBuffer.isView(v)) return { type: "binary", value: toBase64(new Uint8Array(v.buffer, v.byteOffset, v.byteLength)) };
    if (Array.isArray(v)) return { type: "list", value: v.map((x) => encode(x, depth + 1)) };
    if (typeof v === "object" && (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null))
      return { type: "dictionary", value: Object.keys(v).map((k) => [k, encode(v[k], depth + 1)]) };
    throw new TypeError("veltoNative: a " + typeof v + " cannot be sent");
  }

  // Plain JavaScript values; ints and doubles both become numbers.
  function decode(t) {
    switch (t.type) {
      case "null": return null;
      case "bool":
      case "int":
      case "string": return t.value;
      case "double":
        if (t.value === "NaN") return NaN;
        if (t.value === "Infinity") return Infinity;
        if (t.value === "-Infinity") return -Infinity;
        return t.value;
      case "binary": return fromBase64(t.value);
      case "list": return t.value.map(decode);
      case "dictionary": {
        const out = {};
        for (const [k, x] of t.value) out[k] = decode(x);
        return out;
      }
      default: throw new TypeError("veltoNative: unknown value type " + t.type);
    }
  }

  const listeners = [];
  const internal = {};

  function post(name, args) {
    window.__veltoNativeBinding(JSON.stringify({ name: name, args: args.map((a) => encode(a, 0)) }));
  }

  let extraInfo = null;
  let typedExtraInfo = null;
  if (window.__veltoNativeExtraInfo) {
    try {
      typedExtraInfo = window.__veltoNativeExtraInfo;
      extraInfo = decode(typedExtraInfo);
    } catch (e) {
      console.error("veltoNative: unreadable extra information: " + e);
      typedExtraInfo = null;
    }
    try {
      delete window.__veltoNativeExtraInfo;
    } catch (e) {
      window.__veltoNativeExtraInfo = undefined;
    }
  }

  const api = {
    int(n) {
      if (!isWholeInt(n)) throw new RangeError("veltoNative.int: not a 32-bit integer: " + n);
      return new Typed("int", n);
    },
    double(n) {
      if (typeof n !== "number") throw new TypeError("veltoNative.double: not a number");
      return new Typed("double", n);
    },
    binary(bytes) {
      if (bytes instanceof ArrayBuffer) return new Typed("binary", new Uint8Array(bytes));
      if (ArrayBuffer.isView(bytes)) return new Typed("binary", new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
      throw new TypeError("veltoNative.binary: not binary data");
    },
    send(name, ...args) {
      if (typeof name !== "string" || name.length === 0) throw new TypeError("veltoNative.send: a message needs a name");
      if (name.startsWith(INTERNAL)) throw new TypeError("veltoNative.send: " + name + " is reserved");
      post(name, args);
    },
    extraInfo: extraInfo,
    typedExtraInfo: typedExtraInfo,
    addListener(fn) {
      if (typeof fn === "function" && !listeners.includes(fn)) listeners.push(fn);
    },
    removeListener(fn) {
      const i = listeners.indexOf(fn);
      if (i >= 0) listeners.splice(i, 1);
    },
    // Called by native code with one message in the wire form.
    __receive(text) {
      const message = JSON.parse(text);
      const typed = message.args || [];
      const args = typed.map(decode);
      if (typeof message.name === "string" && message.name.startsWith(INTERNAL)) {
        const handler = internal[message.name];
        if (handler) handler(args);
        return;
      }
      for (const fn of listeners.slice()) {
        try {
          fn(message.name, args, typed);
        } catch (e) {
          console.error("veltoNative listener failed: " + e);
        }
      }
    },
  };

  Object.defineProperty(window, "veltoNative", { value: Object.freeze(api), enumerable: false });

  // The main frame's title, whenever it changes (the address when the page has none).
  if (typeof document !== "undefined" && typeof MutationObserver !== "undefined" && window === window.top) {
    let last = null;
    const report = () => {
      const title = document.title || String(location.href);
      if (title === last) return;
      last = title;
      post(INTERNAL + "title", [title]);
    };
    const watch = () => {
      report();
      new MutationObserver(report).observe(document.head || document.documentElement,
                                           { subtree: true, childList: true, characterData: true });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, { once: true });
    else watch();
  }

  // Cameras, microphones and screens: native code decides first (media access permission),
  // then the browser's own request runs; kinds that native code refused fail there.
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  if (media && typeof media.getUserMedia === "function") {
    const AUDIO = 1, VIDEO = 2, DESKTOP_AUDIO = 4, DESKTOP_VIDEO = 8;
    const pending = new Map();
    let nextRequest = 1;
    internal[INTERNAL + "mediaAccessAnswer"] = (args) => {
      const resolve = pending.get(args[0]);
      pending.delete(args[0]);
      if (resolve) resolve(args[1] | 0);
    };
    const ask = (kinds) =>
      new Promise((resolve) => {
        const id = nextRequest++;
        pending.set(id, resolve);
        post(INTERNAL + "mediaAccess", [id, kinds]);
      });
    const refused = () => new DOMException("Permission denied", "NotAllowedError");
    const getUserMedia = media.getUserMedia.bind(media);
    media.getUserMedia = async function (constraints) {
      const c = constraints || {};
      const kinds = (c.audio ? AUDIO : 0) | (c.video ? VIDEO : 0);
      if (kinds && (await ask(kinds)) === 0) throw refused();
      return getUserMedia(constraints);
    };
    if (typeof media.getDisplayMedia === "function") {
      const getDisplayMedia = media.getDisplayMedia.bind(media);
      media.getDisplayMedia = async function (options) {
        const o = options || {};
        const kinds = DESKTOP_VIDEO | (o.audio ? DESKTOP_AUDIO : 0);
        if (((await ask(kinds)) & DESKTOP_VIDEO) === 0) throw refused();
        return getDisplayMedia(options);
      };
    }
  }
})();
