#include "gtk/gtk_single_instance.h"

#include "gtk/glib_ownership.h"
#include "gtk/gtk_command_line.h"

namespace shell::gtk {

Result<bool> register_or_forward(GApplication* app, const std::vector<std::string>& args) {
  GErrorOut error;
  if (!g_application_register(app, nullptr, error.out())) {
    // The bus answered but would not give us the name: run alone rather than not at all.
    g_warning("running as a non-unique application: %s", error.message("").c_str());
    g_application_set_flags(app, static_cast<GApplicationFlags>(g_application_get_flags(app) |
                                                                G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(app, nullptr, error.out())) {
      return fail("the application could not register: " + error.message("unknown error"));
    }
  }
  if (!g_application_get_is_remote(app))
    return true;

  // Running the remote application sends the command line, with the working directory, to the
  // first instance and waits for its handler.
  std::vector<char*> argv;
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  g_application_run(app, static_cast<int>(args.size()), argv.data());
  return false;
}

void release_instance_name(GApplication* app) {
  if (!g_application_get_is_registered(app) || g_application_get_is_remote(app))
    return;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* id = g_application_get_application_id(app);
  if (!bus || !id)
    return;
  // GApplication owns its id as a well-known name; the bus answers once the name is free.
  GErrorOut error;
  auto reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      error.out()));
  if (!reply)
    g_warning("could not release the application's bus name: %s", error.message("").c_str());
}

void deliver_forwarded_launch(GApplicationCommandLine* command_line, const BackendHost& host) {
  if (!g_application_command_line_get_is_remote(command_line))
    return;
  int argc = 0;
  GUnique<gchar*> argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  // The desktop entry puts the option before %u, which is empty when the program is started from
  // a menu: without an address that is a plain second launch.
  if (auto urls = urls_after_open_option(args); urls && !urls->empty()) {
    if (host.scheme_urls)
      host.scheme_urls(std::move(*urls));
  } else if (host.second_launch) {
    host.second_launch(std::move(args), cwd ? cwd : "");
  }
}

}  // namespace shell::gtk
