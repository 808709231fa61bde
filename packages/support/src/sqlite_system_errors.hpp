#pragma once
// The system's own error behind a failed file call of SQLite (no space,
// quota, read-only, I/O), for the error the access layer makes of it.
// SQLite keeps it only now and then: sqlite3_system_errno() is not set for
// a failed sync of the rollback journal at commit, and the journal is
// closed before the call returns, so its last errno is gone too. A file
// system over the default one notes it on the calling thread the moment a
// file call fails.
namespace support::sqlite_system_errors {

// The name of that file system over the current default one, registered
// with SQLite at the first call for each default (never as the default).
const char* recordingFileSystem();

// Forgets what the calling thread noted; before each opening and access.
void forget();

// What the calling thread noted first since the last forget() (0 for
// nothing), forgetting it.
int take();

}  // namespace support::sqlite_system_errors
