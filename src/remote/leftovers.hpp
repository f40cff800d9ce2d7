#pragma once
// The start-up clean-up of what remote sessions of an earlier run left in the temporary
// folder when that run ended without its shutdown (killed, crashed, power lost).
#include <filesystem>

namespace remote {

// Removes this user's "qvsql-ssh-*" folders and "qvsql-roots-*" files in `temp` that no live
// process holds (see HeldFolder). Entries in use, of other users, or of another kind stay.
// Never fails: what cannot be removed is left for the next start.
void remove_leftovers(const std::filesystem::path& temp = "/tmp");

}  // namespace remote
