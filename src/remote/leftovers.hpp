#pragma once
// The start-up clean-up of what remote sessions of an earlier run left in the temporary
// folder when that run ended without its shutdown (killed, crashed, power lost).
#include <filesystem>

namespace remote {

// Removes this user's "qvsql-ssh-*" folders in `temp` that no live process holds (see
// HeldFolder), and the "qvsql-roots-*" files earlier releases left there: the program no longer
// creates those (the CA copy is an in-memory file) and they were never locked, so each one found
// is stale. Entries in use, of other users, or of another kind stay.
// Never fails: what cannot be removed is left for the next start.
void remove_leftovers(const std::filesystem::path& temp);

}  // namespace remote
