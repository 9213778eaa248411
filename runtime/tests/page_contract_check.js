// Drives runtime/page/velto-native.js outside a browser for PageContractTest.
//   node page_contract_check.js SCRIPT send           prints what the page sends
//   node page_contract_check.js SCRIPT receive TEXT   delivers TEXT, prints what a listener got
"use strict";
const fs = require("fs");
const vm = require("vm");

const [script, mode, text] = process.argv.slice(2);
const sent = [];
const context = { console, btoa, atob, ArrayBuffer, Uint8Array, JSON, Object, Number, TypeError, RangeError };
context.window = context;
context.__veltoNativeBinding = (t) => sent.push(t);
vm.createContext(context);
vm.runInContext(fs.readFileSync(script, "utf8"), context);
const native = context.window.veltoNative;

if (mode === "send") {
  native.send("probe", "text", true, 7, 7.5, 1.0, native.double(2), null, undefined,
              native.binary(new Uint8Array([0, 255, 16])), [1, "a"], { b: 2, a: native.double(3) },
              native.int(-5), -0);
  let rejected = 0;
  for (const bad of [() => native.int(1.5), () => native.int(2 ** 31), () => native.send("x", () => 1),
                     () => native.send("")]) {
    try { bad(); } catch (e) { rejected++; }
  }
  console.log(JSON.stringify({ sent: JSON.parse(sent[0]), rejected }));
} else {
  let got = null;
  native.addListener((name, args, typed) => {
    got = { name, args: args.map((a) => (a instanceof Uint8Array ? Array.from(a) : a)),
            types: typed.map((t) => t.type) };
  });
  native.__receive(text);
  console.log(JSON.stringify(got));
}
