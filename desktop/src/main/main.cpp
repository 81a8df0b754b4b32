// The program's entry point: start-up over the GTK backend.
#include <string>

#include "build_config.h"
#include "main/startup.h"

namespace vorn {

[[noreturn]] void app_main() {
  start(APP_ORIGIN, [] { return shell::make_gtk_backend(std::string(kAppIdentifier)); });
}

}  // namespace vorn

int main() {
  vorn::app_main();
}
