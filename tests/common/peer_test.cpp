#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/peer.hpp"

TEST(PeerTable, FindsTheOwnerOfTheExactConnection) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:BAD0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
        "   1: 0100007F:D431 0100007F:BAD0 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
        "   2: 0100007F:BAD0 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 13 1\n"
        "   3: 0200007F:D431 0100007F:BAD0 01 00000000:00000000 00:00000000 00000000    42        0 14 1\n";
    const common::Address server = common::ipv4_address(0x0100007F, 0xBAD0);
    EXPECT_EQ(common::owner_in_table(table, common::ipv4_address(0x0100007F, 0xD431), server), 1001u);
    EXPECT_EQ(common::owner_in_table(table, common::ipv4_address(0x0200007F, 0xD431), server), 42u);
    EXPECT_EQ(common::owner_in_table(table, common::ipv4_address(0x0100007F, 0xD432), server), std::nullopt);
    EXPECT_EQ(common::owner_in_table("", common::ipv4_address(0x0100007F, 0xD431), server), std::nullopt);
}

TEST(PeerTable, DualStackClientsAreFoundInTheIpv6Table) {
    // A client's IPv6 socket connected to ::ffff:127.0.0.1, then a native ::1 one, as the
    // kernel lists them: four address words as stored in memory.
    const std::string mapped_loopback = "0000000000000000FFFF00000100007F";
    const std::string table =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: " + mapped_loopback + ":D431 " + mapped_loopback + ":BAD0 01 00000000:00000000 00:00000000 00000000  "
        "1001        0 21 1\n"
        "   1: 00000000000000000000000001000000:D432 00000000000000000000000001000000:BAD0 01 00000000:00000000 "
        "00:00000000 00000000    77        0 22 1\n";
    const common::Address server = common::ipv4_address(0x0100007F, 0xBAD0);
    EXPECT_EQ(common::owner_in_table(table, common::ipv4_address(0x0100007F, 0xD431), server), 1001u);
    // The mapped form of 127.0.0.1 is not ::1.
    EXPECT_EQ(common::owner_in_table(table, common::ipv4_address(0x0100007F, 0xD432), server), std::nullopt);
    EXPECT_EQ(common::owner_in_table(table, common::Address{{0, 0, 0, 0x01000000}, 0xD432},
                                  common::Address{{0, 0, 0, 0x01000000}, 0xBAD0}),
              77u);
}
