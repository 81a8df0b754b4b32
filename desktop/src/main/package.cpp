#include "main/compiled_context.h"
#include "main/packaged_assets.h"

namespace vorn {

shell::WindowIcon window_icon() {
  return shell::WindowIcon{window_icon_rgba(), 32, 32};
}

}  // namespace vorn
