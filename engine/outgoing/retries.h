// Repairs of sent messages that could not be read: a device's retry receipt
// is answered with the stored plaintext encrypted for that device alone over
// a new session, and a group message the server refused is sent again after
// the group's members, sender-key deliveries and device lists are forgotten.
#pragma once
#include "wire/node.h"

// Answers to one device for one message, counted whether or not its
// receipts carry a count; later receipts are only logged.
inline constexpr int retry_answers_max = 4;
// Resends of one refused group message.
inline constexpr int group_resends_max = 2;

void ws_retry(const wn_node* receipt);
void ws_group_resend(const char* id);
// Forgets the counts (a new device, or tests).
void retries_reset();
