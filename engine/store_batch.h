// Store batches: the changes the engine makes to its files while a batch is
// open (messages appended, index files, keys and sessions) reach the disk
// together when it ends: each file written is synced once, each value
// replaces its entry once, each folder that changed is synced once. What
// confirms those changes to the service waits for the end (see
// confirm_hold in iq.h). Batches nest; the outermost end commits.
#pragma once

void store_batch_begin();
// Ends a batch; the outermost end commits it: 1 when everything reached the
// disk, 0 when something did not.
int store_batch_end();
// Commits what the open batch holds so far, which stays open.
int store_batch_commit();
int store_batch_open();
