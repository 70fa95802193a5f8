// Uploading one-time prekeys: made in small batches (the connection is read
// between them so it stays alive), remembered as pending until the service
// confirms them, and sent again when an earlier upload got no confirmation.
#pragma once

// Makes `count` one-time prekeys and uploads them, or re-uploads a batch
// whose upload was never confirmed.
void upload_prekeys(int count);
