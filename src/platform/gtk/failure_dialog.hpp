#pragma once
// A start-up failure shown to a user who started the program from a desktop menu, where
// standard error is seen by nobody.
#include <string_view>

namespace platform::gtk {

// Shows `text` in a message dialog titled `title` and waits until the user closes it; does
// nothing when no display can be opened.
void show_failure_dialog(std::string_view title, std::string_view text);

}  // namespace platform::gtk
