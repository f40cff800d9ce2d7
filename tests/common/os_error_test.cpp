/*
 * Tests the OS error text helpers. An errno value or std::error_code becomes its C-locale
 * description followed by "(os error N)", whatever locale is set. Error codes outside the system
 * category keep their own message.
 */
#include "common/os_error.hpp"

#include <cerrno>
#include <clocale>
#include <future>

#include <gtest/gtest.h>

namespace {

TEST(OsError, CLocaleDescriptionWithCode) {
    EXPECT_EQ(common::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(common::os_error_text(std::make_error_code(std::errc::file_exists)), "File exists (os error 17)");
    errno = EACCES;
    // last_os_error reads the current errno.
    EXPECT_EQ(common::last_os_error(), "Permission denied (os error 13)");
}

TEST(OsError, IgnoresTheProcessLocale) {
    // Whatever locale is installed, the text must not follow it.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        // Locales not installed on the machine are skipped.
        if (!std::setlocale(LC_ALL, name)) continue;
        EXPECT_EQ(common::os_error_text(ENOENT), "No such file or directory (os error 2)") << name;
    }
    // Restores the saved locale so later tests see the original.
    std::setlocale(LC_ALL, before.c_str());
}

TEST(OsError, ErrorsWithoutACodeKeepTheirOwnText) {
    // A future error carries no OS code, so its own message passes through unchanged.
    const auto ec = std::make_error_code(std::future_errc::no_state);
    EXPECT_EQ(common::os_error_text(ec), ec.message());
}

}  // namespace
