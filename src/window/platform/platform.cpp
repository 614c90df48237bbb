/*
 * Looks up a scheme request's header through the shared support helper.
 */
#include "window/platform/platform.hpp"

namespace quarnel::platform {

const std::string* SchemeRequest::header(std::string_view name) const {
  return support::find_header(headers, name);
}

}  // namespace quarnel::platform
