#include "shell/plugins.h"

#include <cstdio>
#include <cstdlib>

#include "app_backend.h"
#include "facility_state.h"

namespace shell::plugins {

Plugin single_instance(SecondLaunchCallback on_second_launch) {
  return {"single-instance",
          [on_second_launch = std::move(on_second_launch)](App& app) mutable -> Result<void> {
            app.put_shared_state(std::make_shared<facility::SingleInstance>(
                facility::SingleInstance{std::move(on_second_launch)}));
            auto primary =
                backend_of(app).claim_primary_instance(app.context().settings.identity.identifier);
            if (!primary)
              return fail_with(primary.error());
            if (!*primary) {
              // The running instance has the launch now; this process has nothing more to do,
              // and its workers are still running, so it ends without running destructors.
              std::fflush(nullptr);
              std::_Exit(0);
            }
            return {};
          }};
}

Plugin deep_link() {
  return {"deep-link", [](App& app) -> Result<void> {
            app.put_shared_state(std::make_shared<facility::DeepLink>(
                facility::DeepLink{backend_of(app).launch_urls()}));
            return {};
          }};
}

Result<std::optional<std::vector<Url>>> launch_scheme_urls(App& app) {
  auto state = app.get_shared_state<facility::DeepLink>();
  if (!state)
    return fail("the URL-scheme facility is not installed");
  if (state->launch_urls.empty())
    return std::optional<std::vector<Url>>();
  std::vector<Url> urls;
  for (const auto& text : state->launch_urls) {
    auto url = parse_url(text);
    if (!url)
      return fail("the program was launched with an address that is no URL");
    urls.push_back(std::move(*url));
  }
  return std::optional<std::vector<Url>>(std::move(urls));
}

Plugin dialog() {
  return {"dialog", [](App& app) -> Result<void> {
            app.put_shared_state(std::make_shared<facility::Dialog>());
            // The page's own message command: a dialog with a message and an optional title.
            app.register_plugin_command("plugin:dialog|message", [&app](CommandCall call) {
              auto message = read_text_argument(call, "message");
              if (!message) {
                call.reply.reject(message.error().message);
                return true;
              }
              auto title = read_optional_text_argument(call, "title");
              if (!title) {
                call.reply.reject(title.error().message);
                return true;
              }
              MessageDialog dialog = make_message_dialog(app, std::move(*message));
              if (*title)
                dialog.title = std::move(**title);
              app.show_message_dialog(std::move(dialog), [reply = call.reply](bool confirmed) {
                reply.resolve(confirmed);
              });
              return true;
            });
            return {};
          }};
}

MessageDialog make_message_dialog(const App& app, std::string message) {
  MessageDialog dialog;
  dialog.title = app.context().settings.identity.product_name.value_or("");
  dialog.message = std::move(message);
  return dialog;
}

Plugin opener() {
  return {"opener", [](App& app) -> Result<void> {
            app.put_shared_state(std::make_shared<facility::Opener>());
            app.register_plugin_command("plugin:opener|open_url", [&app](CommandCall call) {
              auto url = read_text_argument(call, "url");
              if (!url) {
                call.reply.reject(url.error().message);
                return true;
              }
              // Only the addresses of the opener's default scope: web, mail and phone.
              auto parsed = parse_url(*url);
              const bool in_scope =
                  parsed && (parsed->scheme == "http" || parsed->scheme == "https" ||
                             parsed->scheme == "mailto" || parsed->scheme == "tel");
              if (!in_scope) {
                call.reply.reject("Not allowed to open url " + *url);
              } else if (auto opened = open_in_browser(app, *url); !opened) {
                call.reply.reject(opened.error().message);
              } else {
                call.reply.resolve(nullptr);
              }
              return true;
            });
            return {};
          }};
}

Result<void> open_in_browser(App& app, const std::string& address) {
  if (!app.get_shared_state<facility::Opener>())
    return fail("the browser opener is not installed");
  return backend_of(app).open_with_default_handler(address);
}

}  // namespace shell::plugins
