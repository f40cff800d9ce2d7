#pragma once
// Reals whose shortest round-trip digits differ from their exact binary value, and the edges
// of the double range: how SQL writes each, and the text every output must show for it.
#include <string>
#include <vector>

namespace testing_support {

struct RealCase {
    std::string sql;
    double value;
    std::string text;
};

inline std::vector<RealCase> real_cases() {
    return {
        {"1e23", 1e23, "1" + std::string(23, '0')},
        {"1e300", 1e300, "1" + std::string(300, '0')},
        {"123456789012345680000.0", 123456789012345680000.0, "123456789012345680000"},
        {"12345678901234567890.0", 12345678901234567890.0, "12345678901234567000"},
        {"5e-324", 5e-324, "0." + std::string(323, '0') + "5"},
        {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004"},
        {"-(0.0)", -0.0, "-0"},
        {"1e21", 1e21, "1" + std::string(21, '0')},
        {"1e-7", 1e-7, "0.0000001"},
        {"9007199254740993.0", 9007199254740993.0, "9007199254740992"},
        {"1.7976931348623157e308", 1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
    };
}

// One SELECT of every case, its columns named c0, c1, ...
inline std::string real_cases_select() {
    std::string sql = "SELECT ";
    const auto cases = real_cases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        sql += (i ? ", " : "") + cases[i].sql + " AS c" + std::to_string(i);
    return sql;
}

}  // namespace testing_support
