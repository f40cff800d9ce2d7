#pragma once
// What a new MySQL session holds beyond the handshake. A server runs its init_connect for every
// user without SUPER, and legacy set-ups switch the character set there ("SET NAMES latin1"):
// the handshake's utf8mb4 is then gone, the server stores and sends text re-encoded, and in a
// multi-byte set such as gbk a quotation mark or backslash can pair with the byte before it, so
// a string ends elsewhere on the server than in the checked statement.
#include "remote/connection.hpp"

namespace remote {

// Makes the session's character sets utf8mb4 again when the server switched them, and reads
// whether its sql_mode holds ANSI_QUOTES. Fails with the client's text, or with a sentence
// naming the server's setting when utf8mb4 does not hold even after it was set again.
Attempt<bool> settle_mysql_session(Connection& connection, Deadline deadline);

}  // namespace remote
