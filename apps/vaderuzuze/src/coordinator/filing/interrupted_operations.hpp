#pragma once
namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

// Runs on the worker before every reload reads the library. Blocking.
void recoverInterruptedOperations(document_library::DocumentLibraryStore& store);

}  // namespace vaderuzuze
