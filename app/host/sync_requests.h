// The host's requests for the sync commands' surroundings:
//   {"host":"owner","answer":1}            the owner check's answer (1, 0, -1)
//   {"host":"keyring","fail":-25308}       every keyring call fails so (null: none)
//   {"host":"keyring","put":"key","hex":"…"}  an item of the sync service
//   {"host":"keyring","remove":"key"}
//   {"host":"keyring","has":"key"}         answers true or false
//   {"host":"sync_on","place":"$VAR","hex":"…"}  sync on at the folder named
//                                          by $VAR (or a path), created there
// The keyring requests act on the host's in-memory keyring (the default;
// with --keyring system they answer an error).
#pragma once

namespace app::host {

// Makes an empty in-memory keyring the process's keyring.
void use_memory_keyring();
void add_sync_requests();

}  // namespace app::host
