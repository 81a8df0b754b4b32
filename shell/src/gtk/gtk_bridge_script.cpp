#include "gtk/gtk_bridge_script.h"

#include "shell/backend.h"
#include "shell/bridge_intake.h"

namespace shell::gtk {
namespace {

// A call is a POST with no body: its arguments travel percent-encoded in one request header, JSON
// text, or raw bytes when the address says "?bytes=1". The engine sends no preflight to the
// shell's own scheme, so a call is one round trip.
constexpr const char* kScriptHead = R"JS((function () {
  'use strict';
  var BASE = ')JS";

constexpr const char* kScriptBody = R"JS(://localhost/';
  if (Object.prototype.hasOwnProperty.call(window, '__SHELL__')) return;
  var fetchOriginal = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var encode = encodeURIComponent;
  var isView = ArrayBuffer.isView;
  var PromiseOriginal = Promise;
  var Uint8ArrayOriginal = Uint8Array;
  var HEADER = ')JS";

constexpr const char* kScriptTail = R"JS(';
  var ESCAPED = [];
  for (var i = 0; i < 256; i++) ESCAPED[i] = (i < 16 ? '%0' : '%') + i.toString(16);

  function percentEncodeBytes(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += ESCAPED[bytes[i]];
    return text;
  }

  function parseReply(text) {
    try {
      return { value: parse(text) };
    } catch (e) {
      return null;
    }
  }

  // Always a promise: a name or arguments that cannot be sent (a lone surrogate in the name, a
  // BigInt, a cycle) reject it with the error that encoding them raised.
  function invoke(command, args) {
    return new PromiseOriginal(function (resolve, reject) {
      var address = BASE + encode(String(command));
      var encoded;
      if (args instanceof ArrayBuffer) {
        address += '?bytes=1';
        encoded = percentEncodeBytes(new Uint8ArrayOriginal(args));
      } else if (isView(args)) {
        address += '?bytes=1';
        encoded = percentEncodeBytes(
            new Uint8ArrayOriginal(args.buffer, args.byteOffset, args.byteLength));
      } else {
        var text = stringify(args === undefined ? {} : args);
        encoded = encode(text === undefined ? '{}' : text);
      }
      var headers = {};
      headers[HEADER] = encoded;
      fetchOriginal(address, {
        method: 'POST',
        headers: headers,
        mode: 'cors',
        credentials: 'omit',
        cache: 'no-store'
      }).then(function (response) {
        return response.text().then(function (text) {
          var reply = parseReply(text);
          if (reply === null) {
            reject(new Error('malformed reply to ' + command + ': ' + text));
          } else if (response.status === 200) {
            resolve(reply.value);
          } else {
            reject(reply.value);
          }
        });
      }).catch(function (error) {
        reject(error instanceof Error ? error : new Error(String(error)));
      });
    });
  }

  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

}  // namespace

std::string shell_bridge_script() {
  return std::string(kScriptHead) + kIpcScheme + kScriptBody + kCallArgumentsHeader + kScriptTail;
}

}  // namespace shell::gtk
