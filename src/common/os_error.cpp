#include "common/os_error.hpp"

#include <cerrno>
#include <string.h>
#include <locale.h>

#include "common/utf8.hpp"

namespace common {

std::string os_error_text(int code) {
    // GTK sets the process locale; users see the C locale's wording whatever it is.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const char* text = c_locale ? strerror_l(code, c_locale) : "Unknown error";
    return lossy_utf8(text) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return lossy_utf8(ec.message());
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace common
