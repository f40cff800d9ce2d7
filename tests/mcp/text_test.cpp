/*
 * Tests two text helpers and a socket-table lookup. trim and split_whitespace treat ASCII and
 * several multi-byte Unicode white-space characters as separators, but not look-alike byte
 * sequences. owner_in_table reads a kernel-style TCP table and returns the uid of the row for one
 * exact client/server connection.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/peer.hpp"
#include "mcp/text.hpp"

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace) {
    // Leading ASCII white space and trailing multi-byte white space are both stripped, while the
    // inner space between a and b stays.
    EXPECT_EQ(mcp::trim(" \t\r\n a b \xc2\xa0\xe3\x80\x80"), "a b");
    EXPECT_EQ(mcp::trim("\xc2\x85"), "");
    EXPECT_EQ(mcp::trim("é"), "é");
    EXPECT_EQ(mcp::trim(""), "");
    const std::vector<std::string_view> pieces{"POST", "/mcp", "HTTP/1.1"};
    // Runs of tabs, vertical tabs, multi-byte spaces and CRLF collapse into single separators. A
    // string of only white space splits into nothing.
    EXPECT_EQ(mcp::split_whitespace("  POST\t\x0b/mcp\xe2\x80\x83HTTP/1.1\r\n"), pieces);
    EXPECT_TRUE(mcp::split_whitespace(" \r\n").empty());
    // Not white space: zero-width space and a letter whose last byte looks like one.
    EXPECT_EQ(mcp::split_whitespace("a\xe2\x80\x8b" "b").size(), 1u);
    EXPECT_EQ(mcp::trim("\xc4\xa0"), "\xc4\xa0");
}

TEST(PeerTable, FindsTheOwnerOfTheExactConnection) {
    // Rows are matched on local address = client and remote address = server. Row 1 (local D431 →
    // remote BAD0) gives 1001, not the reversed row 2 (uid 1000) or the listening row 0. Row 3
    // differs from row 1 only in the host part and gives 42. An absent port or an empty table
    // gives nullopt.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:BAD0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
        "   1: 0100007F:D431 0100007F:BAD0 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
        "   2: 0100007F:BAD0 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 13 1\n"
        "   3: 0200007F:D431 0100007F:BAD0 01 00000000:00000000 00:00000000 00000000    42        0 14 1\n";
    const mcp::Address server{0x0100007F, 0xBAD0};
    EXPECT_EQ(mcp::owner_in_table(table, {0x0100007F, 0xD431}, server), 1001u);
    EXPECT_EQ(mcp::owner_in_table(table, {0x0200007F, 0xD431}, server), 42u);
    EXPECT_EQ(mcp::owner_in_table(table, {0x0100007F, 0xD432}, server), std::nullopt);
    EXPECT_EQ(mcp::owner_in_table("", {0x0100007F, 0xD431}, server), std::nullopt);
}
