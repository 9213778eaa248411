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
(function () {
  "use strict";
  if (window.veltoNative) return;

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
      const text = JSON.stringify({ name: name, args: args.map((a) => encode(a, 0)) });
      window.__veltoNativeBinding(text);
    },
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
})();
