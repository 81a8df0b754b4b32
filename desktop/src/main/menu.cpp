#include "main/menu.h"

#include "main/main_window.h"

namespace vorn {

const std::string_view CompatibilityCheckScript = R"js((function () {
  if (window.top !== window || !window.__VORN_DESKTOP__) return;
  var media = navigator.mediaDevices;
  var checks = [
    ['Secure context', !!window.isSecureContext],
    ['Web Crypto', !!(window.crypto && window.crypto.subtle)],
    ['Microphone/camera API', !!media && typeof media.getUserMedia === 'function'],
    ['WebRTC', typeof RTCPeerConnection === 'function'],
    ['Encoded-media encryption API', typeof RTCRtpScriptTransform === 'function' ||
      (typeof RTCRtpSender !== 'undefined' && !!RTCRtpSender.prototype &&
        typeof RTCRtpSender.prototype.createEncodedStreams === 'function')],
    ['Screen picker API', !!media && typeof media.getDisplayMedia === 'function'],
    ['WebAuthn API', typeof PublicKeyCredential === 'function' && !!navigator.credentials]
  ];
  var lines = checks.map(function (check) {
    return (check[1] ? 'Available' : 'Missing') + ': ' + check[0];
  });
  window.alert('Vorn desktop compatibility\n\n' + lines.join('\n') + '\n\n' +
    'These are API checks, not proof of a successful call or passkey. PRF-backed sign-in and ' +
    'screen sharing must be tested on this OS. Vorn never falls back to unencrypted calls or ' +
    'backups.');
})();)js";

shell::MenuBar menu_bar() {
  using enum shell::StandardItem;
  auto standard = [](shell::StandardItem item) { return shell::MenuItem{item}; };
  auto text = [](std::string_view id, std::string_view label) {
    return shell::MenuItem{shell::TextItem{std::string(id), std::string(label), true, ""}};
  };

  shell::Submenu view{
      "View",
      true,
      {text(kReloadItemId, "Reload Vorn"), text(kCompatibilityItemId, "Desktop compatibility")}};
  shell::Submenu edit{"Edit",
                      true,
                      {standard(Undo), standard(Redo), standard(Cut), standard(Copy),
                       standard(Paste), standard(SelectAll)}};
  // The first submenu is the application menu; its title is the program's, not the settings'.
  shell::Submenu vorn{"Vorn", true, {standard(Quit)}};
  return shell::MenuBar{{std::move(vorn), std::move(edit), std::move(view)}};
}

shell::Result<void> install_menu(shell::App& app, const shell::Url& app_url) {
  if (auto installed = app.install_app_menu(menu_bar()); !installed)
    return installed;
  app.set_menu_event_handler([app_url](shell::App& app, const shell::MenuEvent& event) {
    handle_menu_item(app, app_url, event);
  });
  return {};
}

void handle_menu_item(shell::App& app, const shell::Url& app_url, const shell::MenuEvent& event) {
  auto main = main_webview_window(app);
  if (!main)
    return;
  if (event.id == kReloadItemId) {
    (void)app.load_url_in_webview(main->webview, app_url);
  } else if (event.id == kCompatibilityItemId) {
    (void)app.run_page_script(main->webview, std::string(CompatibilityCheckScript));
  }
}

}  // namespace vorn
