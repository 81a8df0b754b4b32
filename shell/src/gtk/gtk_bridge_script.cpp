#include "gtk/gtk_bridge_script.h"

#include "shell/backend.h"

namespace shell::gtk {
namespace {

// A call goes out as a CORS-simple request (POST without a Content-Type of its own: text is sent
// as text/plain, bytes with no type), so the engine sends no preflight and the bridge needs one
// round trip. "?bytes=1" tells raw bytes from JSON text.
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
      var body;
      if (args instanceof ArrayBuffer || isView(args)) {
        address += '?bytes=1';
        body = args;
      } else {
        body = stringify(args === undefined ? {} : args);
        if (body === undefined) body = '{}';
      }
      fetchOriginal(address, {
        method: 'POST',
        body: body,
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
  return std::string(kScriptHead) + kIpcScheme + kScriptBody;
}

}  // namespace shell::gtk
