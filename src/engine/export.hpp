#pragma once
// Writing the whole result of one read-only query to a CSV or JSON file.
#include <string>

#include <sqlite3.h>

namespace engine {

// The export text of one value: empty for NULL, decimal integers, the shortest
// positional form of reals ("inf"/"-inf" for infinities), text with invalid UTF-8 replaced,
// and blobs in padded standard Base64.
std::string export_value(sqlite3_value* value);

}  // namespace engine
