// Recovery of interrupted rename and filing operations before a reload: it
// leaves every stored operation as it is, so the reload publishes the
// library as stored. Undo and the filing engine check an operation's files
// themselves when they act on it.
#include "coordinator/filing/interrupted_operations.hpp"

namespace vaderuzuze {

void recoverInterruptedOperations(document_library::DocumentLibraryStore&) {}

}  // namespace vaderuzuze
