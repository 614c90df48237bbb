// Quarnel Pro: a native shell around the hosted front end. Everything the
// program needs is compiled in; it reads no option and no file.

#include "app/startup.hpp"
#include "context/context.hpp"
#include "groups/shell/shell_group.hpp"
#include "window/menu.hpp"
#include "window/platform/platform.hpp"

int main() {
  quarnel::platform::connect_logging();
  quarnel::app::Builder builder;
  builder.group(std::make_unique<quarnel::groups::ShellGroup>());
  builder.single_instance();
  builder.menu([](const quarnel::context::Context& context) {
    return quarnel::window::menu::standard_menu(context.package_info, context.config);
  });
  return quarnel::app::start(builder, &quarnel::context::make_shipped_context,
                             &quarnel::platform::create_platform);
}
