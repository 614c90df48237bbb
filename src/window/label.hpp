#pragma once
#include <string_view>

namespace quarnel::window {

// Window and webview labels are made of letters and digits in the Unicode
// sense (accented and non-Latin letters count), `-`, `/`, `:` and `_`. The
// empty label is not valid: it could never be addressed.
bool is_valid_label(std::string_view label);

}  // namespace quarnel::window
